// Network facts of the device (the SDK's category VOVReachability on the
// platform's device object): IPv4 address helpers, the Wi-Fi interface's
// address, host reachability on pf_net, the public address lookup, the
// shared link-local reachability watcher and the cellular wake-up.
//
// On Linux the interface the phone calls "en0" is the one named by the
// setting kVsecWiFiInterfaceSetting; the public address service and the
// wake-up host are settings too (tests point them at loopback stand-ins).
//
// The address helpers and interface reads are callable from any thread. The
// shared reachability state (refresh, watcher, wake-up record) belongs to one
// thread, the one whose run loop the watcher is scheduled on (main).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace vsec {

// Settings.plist keys.
inline constexpr const char* kVsecWiFiInterfaceSetting = "VsecWiFiInterface";
inline constexpr const char* kVsecPublicAddressURLSetting = "VsecPublicAddressURL";
// "host" or "host:port" (port 80 when none is given).
inline constexpr const char* kVsecWWANWakeHostSetting = "VsecWWANWakeHost";

// Told when the shared reachability target's flags change.
class VOVReachabilityWatcher {
 public:
  virtual ~VOVReachabilityWatcher() = default;
  virtual void reachabilityChanged() = 0;
};

namespace VOVReachability {

// ---- address helpers ----
// "a.b.c.d:port" of an IPv4 address; nothing for none or another family.
std::optional<std::string> stringFromAddress(const sockaddr* address);
// Fills an IPv4 address from dotted text (the port is left as it was);
// false for an empty or unparsable text.
bool addressFromString(const std::string& text, sockaddr_in* address);
// The dotted address / the port (decimal text) of the IPv4 address held in
// `data`; nothing for no data (or too few bytes).
std::optional<std::string> addressFromData(const std::optional<pf::Data>& data);
std::optional<std::string> portFromData(const std::optional<pf::Data>& data);
// The bytes of an IPv4 socket address.
pf::Data dataFromAddress(const sockaddr_in& address);

// ---- names and interfaces ----
// The system host name followed by ".local"; nothing when it cannot be read.
std::optional<std::string> hostname();
// The first IPv4 address of `host`, dotted; nothing (and a "resolv" line)
// when it does not resolve.
std::optional<std::string> getIPAddressForHost(const std::string& host);
std::optional<std::string> localIPAddress();
// The IPv4 address of the Wi-Fi interface (not loopback); nothing when none.
std::optional<std::string> localWiFiIPAddress();
// The IPv4 addresses of every non-loopback interface named like the Wi-Fi
// interface's family (its name without the trailing digits, "en" for "en0");
// nothing when there is none.
std::optional<std::vector<std::string>> localWiFiIPAddresses();

// ---- reachability ----
// The public address as the configured service tells it, or the error's
// description when the fetch fails. Blocks; not on the main thread.
std::string publicAddressLookup();
// Whether `host` resolves to an address whose reachability flags say
// "reachable" (lines are logged on each failure).
bool hostAvailable(const std::string& host);
// Refreshes the shared flags of the link-local network 169.254.0.0.
void pingReachabilityInternal();
// The shared flag word as last refreshed.
std::uint32_t reachabilityFlags();
bool networkAvailable();
bool activeWWAN();
bool activeWLAN();
// Shows an alert titled `message` with the one button "OK"; nothing for nil.
void privateShowAlert(const std::optional<std::string>& message);
// True when the network is available over WLAN; otherwise shows, half a
// second later, the WiFi alert and answers false.
bool performWiFiCheck();
// Opens the cellular wake-up connection and keeps its record.
bool forceWWAN();
void shutdownWWAN();
// `watcher` (held weakly) is told of every change of the shared target,
// on the current thread's run loop.
bool scheduleReachabilityWatcher(const std::shared_ptr<VOVReachabilityWatcher>& watcher);
void unscheduleReachabilityWatcher();
// Forgets the shared state (target, flags, watcher, wake-up record); tests.
void reset();

}  // namespace VOVReachability
}  // namespace vsec
