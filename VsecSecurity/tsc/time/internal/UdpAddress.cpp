/*
 * Fills an Addresses pair with at most one IPv4 and one IPv6 socket address for a host text and
 * port. The wildcard and loopback cases are answered from constants without a lookup; other names
 * go through resolve(), which keeps the first usable result of each family. A return of 0 does not
 * mean both members are set, so callers must check the one they need.
 */
#include "VsecSecurity/tsc/time/internal/UdpAddress.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

namespace vsec::udp {
namespace {

void loopback(std::uint16_t port, Addresses& out) {
  sockaddr_in a4{};
  a4.sin_family = AF_INET;
  a4.sin_port = htons(port);
  a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_port = htons(port);
  a6.sin6_addr = in6addr_loopback;
  out.v4 = a4;
  out.v6 = a6;
}

int resolve(const std::string& host, std::uint16_t port, bool passive, Addresses& out) {
  char service[8];
  // At most five digits and the ending zero, as for 65535, so eight bytes suffice.
  std::snprintf(service, sizeof service, "%hu", port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), service, &hints, &res);
  if (rc != 0) return rc;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && !out.v4 && ai->ai_addrlen == sizeof(sockaddr_in)) {
      sockaddr_in a{};
      std::memcpy(&a, ai->ai_addr, sizeof a);
      out.v4 = a;
    } else if (ai->ai_family == AF_INET6 && !out.v6 && ai->ai_addrlen == sizeof(sockaddr_in6)) {
      sockaddr_in6 a{};
      std::memcpy(&a, ai->ai_addr, sizeof a);
      out.v6 = a;
    }
  }
  ::freeaddrinfo(res);
  return 0;
}

bool isLoopbackName(const std::string& host) { return host == "localhost" || host == "loopback"; }

}  // namespace

int convertForBindHost(const std::string& host, std::uint16_t port, Addresses& out) {
  // Cleared first because resolve() fills only empty members and would otherwise keep an address
  // from an earlier call.
  out = {};
  if (host.empty()) {
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = htons(port);
    a4.sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(port);
    a6.sin6_addr = in6addr_any;
    out.v4 = a4;
    out.v6 = a6;
    return 0;
  }
  if (isLoopbackName(host)) {
    loopback(port, out);
    return 0;
  }
  return resolve(host, port, true, out);
}

int convertForSendHost(const std::string& host, std::uint16_t port, Addresses& out) {
  out = {};
  if (host.empty()) return EAI_NONAME;
  if (isLoopbackName(host)) {
    loopback(port, out);
    return 0;
  }
  return resolve(host, port, false, out);
}

}  // namespace vsec::udp
