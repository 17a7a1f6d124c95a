#include "tests/support/ClosedPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace pf::testing {

ClosedPort::ClosedPort() {
  // No SO_REUSEADDR nor SO_REUSEPORT: no other socket may bind the port
  // while this one holds it. A SYN to a bound port that does not listen is
  // answered with a reset: the connection is refused.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string reason = std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("test support: cannot reserve a closed port: " + reason);
  }
  port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() { ::close(fd_); }

std::string ClosedPort::hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string ClosedPort::url(const std::string& path) const { return "http://" + hostAndPort() + path; }

}  // namespace pf::testing
