// Plain client sockets for the tests of the test servers.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace sim::testing {

inline sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A client socket connected to 127.0.0.1:`port` whose reads and writes give
// up after `guardSeconds`, so that a test that would hang fails instead; -1
// when the connection is not made.
inline int connectTo(int port, int guardSeconds = 60) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval guard{guardSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
  return fd;
}

// Checks that no other socket can bind `port`, whatever it asks for (the
// reuse of the address, of the port, or both): a server's port, listening or
// kept.
inline void expectNoOtherBind(int port) {
  const sockaddr_in addr = loopback(port);
  struct Options {
    const char* what;
    bool reuseAddress;
    bool reusePort;
  } const kOptions[] = {
      {"another socket", false, false},
      {"another socket with SO_REUSEADDR", true, false},
      {"another socket with SO_REUSEPORT", false, true},
      {"another socket with SO_REUSEADDR and SO_REUSEPORT", true, true},
  };
  for (const auto& options : kOptions) {
    SCOPED_TRACE(options.what);
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    if (options.reuseAddress) ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (options.reusePort) ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    EXPECT_NE(::bind(other, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(errno, EADDRINUSE);
    ::close(other);
  }
}

// Checks that nobody answers at `port` and that no other socket can bind it:
// the port of a stopped server, kept.
inline void expectPortHeldClosed(int port) {
  const sockaddr_in addr = loopback(port);
  const int refused = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(::connect(refused, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  ::close(refused);
  expectNoOtherBind(port);
}

}  // namespace sim::testing
