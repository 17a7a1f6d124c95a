// A plain blocking UDP socket on loopback: the other end of the tests' sockets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tsc_test {

class UdpPeer {
 public:
  // Port 0 asks the system for a free port. Only a missing socket throws; a failed bind is
  // remembered for `bound()`, so a test can skip where a family has no loopback.
  explicit UdpPeer(int family = AF_INET, std::uint16_t port = 0) : family_(family) {
    fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("peer socket");
    if (family == AF_INET6) {
      // Keeps the IPv6 socket away from IPv4 traffic, so the same port number can be used
      // separately on each family.
      int on = 1;
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      a.sin6_port = htons(port);
      ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // Read back because the port asked for may have been 0. The storage starts zeroed, so a socket
    // that isn't bound reports port 0.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                               : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~UdpPeer() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  bool bound() const { return ok_; }
  std::uint16_t port() const { return port_; }

  // Always sends to loopback in the peer's own family. The result is ignored, so a failed send
  // shows up only as a datagram that never arrives.
  void sendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
    if (family_ == AF_INET6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      a.sin6_port = htons(port);
      ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
  }
  void sendTo(std::uint16_t port, const std::string& text) {
    sendTo(port, std::vector<std::uint8_t>(text.begin(), text.end()));
  }

  struct Datagram {
    std::vector<std::uint8_t> bytes;
    std::uint16_t fromPort = 0;
  };
  // Waits up to `seconds` of real time for one datagram.
  std::optional<Datagram> receive(double seconds = 30) {
    // 30 s becomes 30000 ms for `poll`. Both a time-out and an error give an empty result.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return std::nullopt;
    Datagram d;
    // Larger than any UDP payload, so nothing is cut; the buffer shrinks to the received length
    // below.
    d.bytes.resize(65536);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ssize_t n = ::recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&ss), &len);
    // Only a negative result is a failure. A length of 0 is a valid empty datagram and is returned
    // with empty `bytes`.
    if (n < 0) return std::nullopt;
    d.bytes.resize(static_cast<std::size_t>(n));
    d.fromPort = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                          : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return d;
  }

 private:
  int fd_ = -1;
  int family_;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

inline std::string text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace tsc_test
