#include "support/keep_alive_front.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "text/ascii.h"

namespace qv::test {
namespace {

// One exchange with the backend on a new connection: every byte it answers until it closes;
// empty when it could not be reached or went silent for too long.
std::string Exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char buffer[16384];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

bool StartsWithNoCase(std::string_view line, std::string_view prefix) {
  return qv::EqualsIgnoreCase(line.substr(0, prefix.size()), prefix);
}

}  // namespace

bool IsArticleSave(const RecordedRequest& request) {
  return request.requestLine.starts_with("POST ") &&
         request.requestLine.find("/article_add.php") != std::string::npos;
}

KeepAliveFront::KeepAliveFront(int backendPort, DropAfter dropAfter)
    : backendPort_(backendPort),
      dropAfter_(std::move(dropAfter)),
      server_([this](const RecordedRequest& request) { return Forward(request); }) {}

Reply KeepAliveFront::Forward(const RecordedRequest& request) {
  if (!request.complete) return Reply::Drop();
  const std::string answer = Exchange(backendPort_, request.raw);
  if (dropAfter_ && dropAfter_(request)) {
    dropped_.fetch_add(1);
    return Reply::Drop();
  }
  const std::size_t headEnd = answer.find("\r\n\r\n");
  if (headEnd == std::string::npos) return Reply::Drop();
  // The backend ends each answer by closing: here the answer gets its length instead, and the
  // connection stays open.
  std::string head;
  std::size_t start = 0;
  while (start < headEnd + 2) {
    const std::size_t end = answer.find("\r\n", start);
    const std::string_view line(answer.data() + start, end - start);
    start = end + 2;
    if (StartsWithNoCase(line, "connection:") || StartsWithNoCase(line, "content-length:") ||
        StartsWithNoCase(line, "transfer-encoding:"))
      continue;
    head.append(line);
    head += "\r\n";
  }
  const std::string body = answer.substr(headEnd + 4);
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return Reply::Raw(head + body, Reply::Then::kKeepAlive);
}

}  // namespace qv::test
