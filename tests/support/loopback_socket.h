// The few socket calls the loopback test servers make, the same on POSIX and Winsock: a socket
// handle type, poll, non-blocking reads and writes, and a wake pair (a pipe on POSIX, a connected
// loopback pair on Windows, where poll takes sockets only).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstddef>
#include <cstdint>

namespace qv::test {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
using PollEntry = WSAPOLLFD;
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
using PollEntry = pollfd;
#endif

#ifdef _WIN32
// Winsock is started once per process and left running until it ends.
inline bool StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
#endif

// A TCP socket that child processes do not inherit.
inline Socket TcpSocket() {
#ifdef _WIN32
  if (!StartSockets()) return kNoSocket;
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

inline void CloseSocket(Socket s) {
  if (s == kNoSocket) return;
#ifdef _WIN32
  ::closesocket(s);
#else
  ::close(s);
#endif
}

inline sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

inline bool ConnectLoopback(Socket s, int port) {
  const sockaddr_in address = LoopbackAddress(port);
  return ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Binds to 127.0.0.1 on a port the system picks and gives that port; 0 on failure.
inline int BindLoopback(Socket s) {
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 0;
  return ntohs(address.sin_port);
}

// An accepted connection, not inherited by children; on Windows it is made non-blocking, so that
// every read and write below returns at once (POSIX asks that per call).
inline Socket AcceptSocket(Socket listening) {
#ifdef _WIN32
  Socket s = ::accept(listening, nullptr, nullptr);
  if (s == kNoSocket) return s;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  return s;
#else
  return ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

inline void SetNonBlocking(Socket s) {
#ifdef _WIN32
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
#else
  ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
#endif
}

inline int PollSockets(PollEntry* entries, std::size_t count, int timeoutMs) {
#ifdef _WIN32
  return ::WSAPoll(entries, static_cast<ULONG>(count), timeoutMs);
#else
  return ::poll(entries, count, timeoutMs);
#endif
}

// Whether the last call failed only for now (interrupted, or nothing to read or write yet).
inline bool TryAgain() {
#ifdef _WIN32
  const int error = WSAGetLastError();
  return error == WSAEWOULDBLOCK || error == WSAEINTR;
#else
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
#endif
}

inline bool Interrupted() {
#ifdef _WIN32
  return WSAGetLastError() == WSAEINTR;
#else
  return errno == EINTR;
#endif
}

// One send that neither blocks (on an accepted socket) nor raises SIGPIPE; bytes written or -1.
inline long SendSome(Socket s, const char* data, std::size_t size, bool dontWait) {
#ifdef _WIN32
  (void)dontWait;
  return ::send(s, data, static_cast<int>(size > 0x7fffffff ? 0x7fffffff : size), 0);
#else
  return static_cast<long>(::send(s, data, size, MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0)));
#endif
}

inline long ReceiveSome(Socket s, char* data, std::size_t size, bool dontWait) {
#ifdef _WIN32
  (void)dontWait;
  return ::recv(s, data, static_cast<int>(size > 0x7fffffff ? 0x7fffffff : size), 0);
#else
  return static_cast<long>(::recv(s, data, size, dontWait ? MSG_DONTWAIT : 0));
#endif
}

inline void ShutdownBoth(Socket s) {
#ifdef _WIN32
  ::shutdown(s, SD_BOTH);
#else
  ::shutdown(s, SHUT_RDWR);
#endif
}

// Two connected ends: a byte written to `writeEnd` makes `readEnd` readable for every poll from then on
// (nobody reads it), which is how the servers wake their waiting threads to stop.
inline bool MakeWakePair(Socket& readEnd, Socket& writeEnd) {
#ifdef _WIN32
  readEnd = writeEnd = kNoSocket;
  Socket listening = TcpSocket();
  if (listening == kNoSocket) return false;
  const int port = BindLoopback(listening);
  if (port != 0 && ::listen(listening, 1) == 0) {
    writeEnd = TcpSocket();
    if (writeEnd != kNoSocket && ConnectLoopback(writeEnd, port))
      readEnd = AcceptSocket(listening);
  }
  CloseSocket(listening);
  if (readEnd == kNoSocket) {
    CloseSocket(writeEnd);
    writeEnd = kNoSocket;
    return false;
  }
  return true;
#else
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd = fds[0];
  writeEnd = fds[1];
  return true;
#endif
}

inline void Wake(Socket writeEnd) {
  char byte = 1;
#ifdef _WIN32
  ::send(writeEnd, &byte, 1, 0);
#else
  (void)!::write(writeEnd, &byte, 1);
#endif
}

}  // namespace qv::test
