// The helper's questions about the Wi-Fi interface, on Linux's interface
// list: the interface named by the setting "YWStatWiFiInterface" stands for
// the phone's "en0".
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstdio>

#include "analytics/YWStatHelper.h"
#include "analytics/internal/Log.h"
#include "platform/foundation/Settings.h"

namespace analytics {
namespace {

// A setting that is absent or not a string falls back to "eth0".
std::string wiFiInterface() {
  pf::Value configured = pf::Settings::value(kYWStatWiFiInterfaceSetting);
  return configured.isString() ? configured.string() : "eth0";
}

// Logs the text and returns it, so that the caller can hand it on in place of an address. It then
// reaches events as their "mc" value.
std::string failure(const char* text) {
  internal::debugLogf("Error: %s", text);
  return text;
}

}  // namespace

// Checks that the interface exists, then searches the interface list for its link-layer entry. The
// result is never empty: each failure returns its own text, so callers cannot use emptiness as a
// test.
std::string YWStatHelper::getMacAddress() {
  const std::string name = wiFiInterface();
  if (name.empty() || ::if_nametoindex(name.c_str()) == 0) return failure("if_nametoindex failure");
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return failure("sysctl mgmtInfoBase failure");
  std::string address;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface is listed once per address, and its hardware address is in the AF_PACKET entry.
    // Entries may have no address at all, hence the null test before the family is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || name != a->ifa_name) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    // The format below reads six bytes, so shorter hardware addresses are passed over.
    if (link->sll_halen < 6) continue;
    const unsigned char* b = link->sll_addr;
    // Six pairs of digits and five colons make 17 characters, plus the terminating null.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3],
                  b[4], b[5]);
    address = text;
    break;
  }
  ::freeifaddrs(list);
  if (address.empty()) return failure("sysctl msgBuffer failure");
  return address;
}

bool YWStatHelper::isWiFiAvailable() {
  const std::string name = wiFiInterface();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool available = false;
  // The search goes on past the interface's entries of other families, such as IPv6, until an IPv4
  // one turns up.
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || name != a->ifa_name) continue;
    if (a->ifa_addr->sa_family == AF_INET && !(a->ifa_flags & IFF_LOOPBACK)) {
      available = true;
      break;
    }
  }
  ::freeifaddrs(list);
  return available;
}

}  // namespace analytics
