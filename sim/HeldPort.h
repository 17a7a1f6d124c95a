// How a stopped test server keeps its port: a socket bound to
// 127.0.0.1:`port` beside the listening socket (both allow the port's reuse
// by the same user), which never listens. Once the listening socket is
// closed the port stays taken: a client is refused there, and no other
// program can bind it and answer in the server's place, for as long as the
// socket is open. (Another listening socket of this program's may still
// bind it, as a server started again on its port does.)
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace sim::detail {

// The holding socket, or -1 when it cannot be bound.
inline int holdPort(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace sim::detail
