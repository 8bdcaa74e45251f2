#include "support/keep_alive_front.h"

#include <string_view>

#include "support/loopback_socket.h"
#include "text/ascii.h"

namespace qv::test {
namespace {

// One exchange with the backend on a new connection: every byte it answers until it closes;
// empty when it could not be reached or went silent for too long.
std::string Exchange(int port, const std::string& request) {
  const Socket fd = TcpSocket();
  if (fd == kNoSocket) return {};
  std::string answer;
  if (ConnectLoopback(fd, port)) {
    std::size_t sent = 0;
    while (sent < request.size()) {
      const long n = SendSome(fd, request.data() + sent, request.size() - sent, false);
      if (n < 0 && Interrupted()) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char buffer[16384];
    for (;;) {
      PollEntry p{fd, POLLIN, 0};
      if (PollSockets(&p, 1, 30000) <= 0) break;
      const long n = ReceiveSome(fd, buffer, sizeof buffer, false);
      if (n < 0 && Interrupted()) continue;
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  CloseSocket(fd);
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
