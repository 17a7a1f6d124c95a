/*
 * Answers questions about the device's network from three sources: getifaddrs for interface
 * addresses, the resolver for host names, and reachability targets for flag words. What is shared
 * lives in one VOVReachabilityState per runtime: pingReachabilityInternal stores the flag word
 * there, networkAvailable and activeWWAN judge it, and a scheduled watcher's callback writes the
 * same word. Pointers are taken out of the state under its mutex, while callback changes, run-loop
 * scheduling and StopWWAN happen after it is released. A watcher or wake-up record stays in place
 * until it is unscheduled or shut down, reset() runs, or the state itself dies.
 */
#include "VsecSecurity/Common/DeviceFacts/UIDevice+VOVReachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "VsecSecurity/Common/DeviceFacts/wwanconnect.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/net/Reachability.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "platform/uikit/AlertView.h"

namespace vsec::VOVReachability {
namespace {

// The shared reachability state, one per SDK runtime. The phone keeps it
// unlocked on one thread; a lock here keeps a stray caller from another
// thread from tearing it.
struct VOVReachabilityState {
  VOVReachabilityState() = default;
  VOVReachabilityState(const VOVReachabilityState&) = delete;
  VOVReachabilityState& operator=(const VOVReachabilityState&) = delete;
  // A runtime let go (reset): its watcher is unscheduled and its wake-up
  // connection stopped, as reset() does.
  ~VOVReachabilityState() {
    // The callback holds this state only weakly, so by now it can no longer write the flags. It is
    // still cleared, because a caller of sharedTarget() may keep the target alive longer than the
    // state.
    std::shared_ptr<pf::net::NetworkReachability> oldTarget;
    pf::RunLoop* loop = nullptr;
    WWANConnectionRecord* record = nullptr;
    {
      pf::MutexLock lock(mutex);
      oldTarget = std::move(target);
      loop = watcherLoop;
      record = wwan;
      wwan = nullptr;
    }
    if (oldTarget) {
      oldTarget->setCallback(nullptr);
      if (loop) oldTarget->unscheduleFromRunLoop(*loop);
    }
    if (record) StopWWAN(record);
  }

  pf::Mutex mutex;
  // Made on first use by sharedTarget() and dropped by unscheduleReachabilityWatcher(), so the
  // next use starts with a new target that has no callback.
  std::shared_ptr<pf::net::NetworkReachability> target PF_GUARDED_BY(mutex);
  // 0 until the first successful refresh; a failed refresh leaves the last word in place.
  std::uint32_t flags PF_GUARDED_BY(mutex) = 0;
  std::weak_ptr<VOVReachabilityWatcher> watcher PF_GUARDED_BY(mutex);
  // Not owned: the run loop has to outlive the scheduling. Null while no watcher is scheduled,
  // even if a plain refresh has already made the target.
  pf::RunLoop* watcherLoop PF_GUARDED_BY(mutex) = nullptr;
  // Owned. Whoever takes the pointer sets this to null under the lock and then calls StopWWAN, so
  // a record is freed once.
  WWANConnectionRecord* wwan PF_GUARDED_BY(mutex) = nullptr;
};

std::shared_ptr<VOVReachabilityState> shared() {
  return VsecRuntime::current().shared<VOVReachabilityState>();
}

// The lock covers both the test and the creation, so two callers cannot make two targets. The
// returned pointer stays valid even if the watcher is unscheduled meanwhile.
std::shared_ptr<pf::net::NetworkReachability> sharedTarget() {
  auto state = shared();
  VOVReachabilityState& s = *state;
  pf::MutexLock lock(s.mutex);
  if (!s.target) {
    sockaddr_in linkLocal{};
    linkLocal.sin_family = AF_INET;
    linkLocal.sin_addr.s_addr = htonl(0xA9FE0000);  // 169.254.0.0
    s.target = pf::net::NetworkReachability::createWithAddress(reinterpret_cast<const sockaddr*>(&linkLocal));
  }
  return s.target;
}

std::string wifiInterface() { return pf::Settings::string(kVsecWiFiInterfaceSetting); }

std::string dotted(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

bool isLoopback(const ifaddrs* a) {
  return (a->ifa_flags & IFF_LOOPBACK) != 0 ||
         (ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr) >> 24) == 127;
}

void myClientCallback(void* refCon) {
  pf::logf("myClientCallback entered - value from refCon is %d\n", refCon ? *static_cast<int*>(refCon) : 0);
}

}  // namespace

std::optional<std::string> stringFromAddress(const sockaddr* address) {
  if (!address || address->sa_family != AF_INET) return std::nullopt;
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  return dotted(in->sin_addr) + ":" + std::to_string(ntohs(in->sin_port));
}

// inet_pton takes only the full four-part form, so a host name gives false; openStream() relies on
// this to tell an address from a name. `address` is untouched on failure.
bool addressFromString(const std::string& text, sockaddr_in* address) {
  if (text.empty() || !address) return false;
  in_addr parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  address->sin_family = AF_INET;
  address->sin_addr = parsed;
  return true;
}

std::optional<std::string> addressFromData(const std::optional<pf::Data>& data) {
  if (!data || data->size() < sizeof(sockaddr_in)) return std::nullopt;
  sockaddr_in in{};
  // Copied rather than cast, since the bytes of a data value need not be aligned for a
  // sockaddr_in.
  std::memcpy(&in, data->data(), sizeof in);
  return dotted(in.sin_addr);
}

std::optional<std::string> portFromData(const std::optional<pf::Data>& data) {
  if (!data || data->size() < sizeof(sockaddr_in)) return std::nullopt;
  sockaddr_in in{};
  std::memcpy(&in, data->data(), sizeof in);
  return std::to_string(ntohs(in.sin_port));
}

pf::Data dataFromAddress(const sockaddr_in& address) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address);
  return pf::Data(bytes, bytes + sizeof address);
}

std::optional<std::string> hostname() {
  char name[256] = {};
  // One byte less than the buffer is offered, so the zeroed last byte still ends the text if the
  // name is cut short.
  if (::gethostname(name, 255) != 0) return std::nullopt;
  return std::string(name) + ".local";
}

std::optional<std::string> getIPAddressForHost(const std::string& host) {
  addrinfo hints{};
  // Restricting the answer to IPv4 is what makes the sockaddr_in cast of the first result valid.
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0 || !result) {
    pf::logf("resolv: %s", ::gai_strerror(rc));
    if (result) ::freeaddrinfo(result);
    return std::nullopt;
  }
  std::string text = dotted(reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr);
  ::freeaddrinfo(result);
  return text;
}

// Depends on the resolver knowing the machine's own ".local" name; where it does not, there is no
// address even if an interface has one.
std::optional<std::string> localIPAddress() {
  auto name = hostname();
  if (!name) return std::nullopt;
  return getIPAddressForHost(*name);
}

std::optional<std::string> localWiFiIPAddress() {
  const std::string name = wifiInterface();
  ifaddrs* list = nullptr;
  if (name.empty() || ::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> result;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // The order matters: an interface may have no address at all, and isLoopback() reads the
    // address as IPv4.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || isLoopback(a) || name != a->ifa_name) continue;
    result = dotted(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr);
    break;
  }
  ::freeifaddrs(list);
  return result;
}

std::optional<std::vector<std::string>> localWiFiIPAddresses() {
  std::string family = wifiInterface();
  while (!family.empty() && std::isdigit(static_cast<unsigned char>(family.back()))) family.pop_back();
  ifaddrs* list = nullptr;
  // A name made only of digits is stripped to nothing, and an empty prefix would match every
  // interface below.
  if (family.empty() || ::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<std::string> addresses;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || isLoopback(a)) continue;
    // Prefix match: for "en0" the family is "en", which accepts "en0" and "en1" but also "enp3s0".
    if (std::strncmp(a->ifa_name, family.c_str(), family.size()) != 0) continue;
    addresses.push_back(dotted(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr));
  }
  ::freeifaddrs(list);
  if (addresses.empty()) return std::nullopt;
  return addresses;
}

// Success and failure both come back as plain text, so a caller that needs an address must check
// that the answer looks like one.
std::string publicAddressLookup() {
  pf::net::URLRequest request = pf::net::URLRequest::withString(pf::Settings::string(kVsecPublicAddressURLSetting));
  std::optional<pf::net::URLResponse> response;
  pf::ErrorPtr error;
  std::optional<std::string> body = pf::net::URLConnection::sendSynchronousRequest(request, &response, &error);
  if (error || !body) {
    return error ? error->description() : std::string("The operation couldn’t be completed.");
  }
  // The service answers ASCII; anything else is not an address.
  std::string text;
  // Dropping bytes from 0x80 up removes multi-byte UTF-8 characters whole, such as a leading byte
  // order mark (EF BB BF).
  for (char c : *body) {
    if (static_cast<unsigned char>(c) < 0x80) text.push_back(c);
  }
  return text;
}

// Resolves to dotted text, parses it back and asks a target of its own, so the shared target and
// flags are not touched. Resolving can block.
bool hostAvailable(const std::string& host) {
  auto address = getIPAddressForHost(host);
  if (!address) {
    pf::log("Error recovering IP address from host name");
    return false;
  }
  sockaddr_in in{};
  if (!addressFromString(*address, &in)) {
    pf::logf("Error recovering sockaddr address from %s\n", address->c_str());
    return false;
  }
  auto target = pf::net::NetworkReachability::createWithAddress(reinterpret_cast<const sockaddr*>(&in));
  std::uint32_t flags = 0;
  if (!target || !target->getFlags(flags)) {
    pf::log("Error. Could not recover network reachability flags");
    return false;
  }
  return (flags & pf::net::kReachabilityFlagReachable) != 0;
}

void pingReachabilityInternal() {
  auto target = sharedTarget();
  std::uint32_t flags = 0;
  // Asked before the mutex is taken; on failure the previous flag word stays and later readers
  // judge that one.
  if (!target || !target->getFlags(flags)) {
    pf::log("Error. Could not recover network reachability flags");
    return;
  }
  auto state = shared();
  VOVReachabilityState& s = *state;
  pf::MutexLock lock(s.mutex);
  s.flags = flags;
}

std::uint32_t reachabilityFlags() {
  auto state = shared();
  VOVReachabilityState& s = *state;
  pf::MutexLock lock(s.mutex);
  return s.flags;
}

// Reachable alone is not enough: with "connection required" set, a connection would first have to
// be brought up.
bool networkAvailable() {
  pingReachabilityInternal();
  const std::uint32_t flags = reachabilityFlags();
  return (flags & pf::net::kReachabilityFlagReachable) != 0 &&
         (flags & pf::net::kReachabilityFlagConnectionRequired) == 0;
}

bool activeWWAN() {
  if (!networkAvailable()) return false;
  // Uses the word networkAvailable() has just refreshed, without asking the target again.
  return (reachabilityFlags() & pf::net::kReachabilityFlagIsWWAN) != 0;
}

// Judged by the Wi-Fi interface having an IPv4 address, not by reachability flags.
bool activeWLAN() { return localWiFiIPAddress().has_value(); }

void privateShowAlert(const std::optional<std::string>& message) {
  if (!message) return;
  pf::AlertView::make(*message, "", nullptr, std::string("OK"))->show();
}

bool performWiFiCheck() {
  if (networkAvailable() && activeWLAN()) return true;
  // The answer is returned before the alert appears. The block captures nothing, so nothing of the
  // caller's has to live that long.
  pf::dispatch::after(0.5, pf::dispatch::mainQueue(), [] {
    privateShowAlert(std::string(
        "This application requires WiFi. Please enable WiFi in Settings and run this application again."));
  });
  return false;
}

bool forceWWAN() {
  // No context value: the callback then logs 0.
  WWANConnectionRecord* record = ConnectWWAN(&myClientCallback, nullptr);
  if (!record) return false;
  // ConnectWWAN has already run this thread's loop by now, without the mutex, because the
  // watcher's callback may run there and takes the same mutex.
  WWANConnectionRecord* old = nullptr;
  {
    auto state = shared();
    VOVReachabilityState& s = *state;
    pf::MutexLock lock(s.mutex);
    old = s.wwan;
    s.wwan = record;
  }
  // The earlier connection is stopped only once the new one is open; if the new one fails, the
  // earlier stays in use.
  if (old) StopWWAN(old);
  return true;
}

void shutdownWWAN() {
  WWANConnectionRecord* record = nullptr;
  {
    auto state = shared();
    VOVReachabilityState& s = *state;
    pf::MutexLock lock(s.mutex);
    record = s.wwan;
    s.wwan = nullptr;
  }
  if (record) StopWWAN(record);
}

// Call it on the thread whose run loop is to deliver the changes. The callback is set before
// scheduling so that no change goes unreported, and taken off again if scheduling fails.
bool scheduleReachabilityWatcher(const std::shared_ptr<VOVReachabilityWatcher>& watcher) {
  auto target = sharedTarget();
  if (!target || !watcher) return false;
  std::weak_ptr<VOVReachabilityWatcher> weak = watcher;
  // The state of the runtime that scheduled it, not of whichever is
  // current when the flags change.
  std::weak_ptr<VOVReachabilityState> weakState = shared();
  target->setCallback([weak, weakState](std::uint32_t flags) {
    // The new word is stored and the lock released before the watcher is told, so
    // reachabilityChanged() can call reachabilityFlags() and see it.
    if (auto state = weakState.lock()) {
      pf::MutexLock lock(state->mutex);
      state->flags = flags;
    }
    // The locked pointer keeps the watcher alive during the call; one that is already gone is
    // skipped.
    if (auto w = weak.lock()) w->reachabilityChanged();
  });
  pf::RunLoop& loop = pf::RunLoop::current();
  if (!target->scheduleWithRunLoop(loop)) {
    target->setCallback(nullptr);
    return false;
  }
  auto state = shared();
  VOVReachabilityState& s = *state;
  pf::MutexLock lock(s.mutex);
  s.watcher = watcher;
  s.watcherLoop = &loop;
  return true;
}

void unscheduleReachabilityWatcher() {
  std::shared_ptr<pf::net::NetworkReachability> target;
  pf::RunLoop* loop = nullptr;
  {
    auto state = shared();
    VOVReachabilityState& s = *state;
    pf::MutexLock lock(s.mutex);
    target = std::move(s.target);
    s.target.reset();
    loop = s.watcherLoop;
    s.watcherLoop = nullptr;
    s.watcher.reset();
  }
  if (target) {
    target->setCallback(nullptr);
    if (loop) target->unscheduleFromRunLoop(*loop);
  }
}

// The watcher goes first, so its callback cannot refill the flags cleared at the end.
void reset() {
  unscheduleReachabilityWatcher();
  shutdownWWAN();
  auto state = shared();
  VOVReachabilityState& s = *state;
  pf::MutexLock lock(s.mutex);
  s.flags = 0;
}

}  // namespace vsec::VOVReachability
