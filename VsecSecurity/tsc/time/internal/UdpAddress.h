// Host text to socket addresses for VOVUdpSocket: the wildcard and loopback
// shortcuts and, otherwise, the system resolver (which blocks).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vsec::udp {

struct Addresses {
  std::optional<sockaddr_in> v4;   // the first IPv4 result
  std::optional<sockaddr_in6> v6;  // the first IPv6 result
};

// Returns 0 or a getaddrinfo error code. The bind form takes nil/empty for
// the wildcard addresses and resolves as a passive socket; the send form
// answers EAI_NONAME for nil/empty. Both map "localhost" and "loopback" to
// 127.0.0.1 and ::1.
int convertForBindHost(const std::string& host, std::uint16_t port, Addresses& out);
int convertForSendHost(const std::string& host, std::uint16_t port, Addresses& out);

}  // namespace vsec::udp
