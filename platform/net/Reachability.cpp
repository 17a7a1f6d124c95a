/*
 * Derives reachability flags by comparing an address with the host's network interfaces, and
 * reports changes through a callback. A NetworkReachability asks its source for flags: a fixed
 * address, a host name to resolve, or values set by hand. Scheduling on a run loop starts the
 * source watching; a reported change runs refresh(), which gets the flags, on a global queue if
 * the source resolves names, and passes them to State::deliver(). That drops results of an earlier
 * schedule and repeated flags, then calls the callback with the mutex released.
 */
#include "platform/net/Reachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "platform/foundation/Dispatch.h"

namespace pf::net {
namespace {

bool isLoopback(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(a);
    // The shift leaves the first byte of the address, so the whole block starting with 127 counts
    // as loopback, not just one address.
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (a->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

bool isAny(const sockaddr* a) {
  if (a->sa_family == AF_INET) return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr == htonl(INADDR_ANY);
  if (a->sa_family == AF_INET6) return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
  return false;
}

// Whether `a` and `b` agree on the bits that `mask` selects (same family).
bool sameNetwork(const sockaddr* a, const sockaddr* b, const sockaddr* mask, bool wholeAddress) {
  if (!a || !b || a->sa_family != b->sa_family) return false;
  const unsigned char *pa, *pb, *pm = nullptr;
  std::size_t n;
  if (a->sa_family == AF_INET) {
    pa = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr);
    pb = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(b)->sin_addr);
    if (mask) pm = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else {
    // Callers let only IPv4 and IPv6 through, so this branch can take the address as IPv6.
    pa = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
    pb = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr);
    if (mask) pm = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Without a mask every bit counts, which makes the test plain equality.
    unsigned char m = wholeAddress || !pm ? 0xFF : pm[i];
    // For a mask byte of 240, bytes 20 and 30 both reduce to 16 and agree, while 40 reduces to 32
    // and ends the comparison.
    if ((pa[i] & m) != (pb[i] & m)) return false;
  }
  return true;
}

// Judged by the interface name's prefix alone; nothing is asked of the device.
bool isCellularName(const char* name) {
  return std::strncmp(name, "wwan", 4) == 0 || std::strncmp(name, "rmnet", 5) == 0 || std::strncmp(name, "ppp", 3) == 0;
}

// Watches the kernel's route, address and link changes on a netlink socket.
class NetlinkWatcher {
 public:
  ~NetlinkWatcher() { stop(); }

  void start(RunLoop& loop, std::function<void()> changed) {
    // Starting again first drops the earlier source and socket, so a watcher holds at most one of
    // each.
    stop();
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0) return;  // no netlink here: flags are still read on demand
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // The kernel sends a netlink socket only the multicast groups it joined: here link, address
    // and route changes.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    int fd = fd_;
    loop_ = loop.shared_from_this();
    sourceId_ = loop.addFdSource(
        fd, POLLIN,
        [fd, changed = std::move(changed)](short) {
          char buf[8192];
          // The messages' content is not used. Reading until the non-blocking socket is empty
          // folds a burst into one changed() call and keeps old messages from making the
          // descriptor ready again.
          while (recv(fd, buf, sizeof buf, 0) > 0) {
          }
          changed();
        },
        RunLoop::kCommonModes);
  }

  void stop() {
    // The source leaves the loop before the descriptor is closed, or the loop could poll a number
    // that has since been reused. If the loop is already gone there is nothing to remove.
    if (auto loop = loop_.lock(); loop && sourceId_) loop->removeFdSource(sourceId_);
    sourceId_ = 0;
    loop_.reset();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::uint64_t sourceId_ = 0;
  std::weak_ptr<RunLoop> loop_;
};

class AddressSource : public ReachabilitySource {
 public:
  explicit AddressSource(const sockaddr* address) {
    // Copies the address, so the caller's need not outlive this call. The family must be IPv4 or
    // IPv6, which createWithAddress checks, as it decides the size read.
    std::memcpy(&address_, address, address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
  }
  std::optional<std::uint32_t> currentFlags() override {
    return reachabilityFlagsForAddress(reinterpret_cast<const sockaddr*>(&address_));
  }
  void startWatching(RunLoop& loop, std::function<void()> changed) override { watcher_.start(loop, std::move(changed)); }
  void stopWatching() override { watcher_.stop(); }

 private:
  sockaddr_storage address_{};
  NetlinkWatcher watcher_;
};

// Resolves the name afresh on each currentFlags() call, which can block; resolves() tells
// refresh() to move that call off the loop.
class NameSource : public ReachabilitySource {
 public:
  explicit NameSource(std::string host) : host_(std::move(host)) {}
  std::optional<std::uint32_t> currentFlags() override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps getaddrinfo from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host_.c_str(), nullptr, &hints, &found) != 0 || !found) return 0u;  // unresolvable: not reachable
    std::uint32_t flags = 0;
    // Stops at the first reachable address. Unreachable ones yield 0, so 0 remains only when none
    // of them works.
    for (addrinfo* ai = found; ai && !(flags & kReachabilityFlagReachable); ai = ai->ai_next)
      if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) flags = reachabilityFlagsForAddress(ai->ai_addr);
    freeaddrinfo(found);
    return flags;
  }
  bool resolves() const override { return true; }
  void startWatching(RunLoop& loop, std::function<void()> changed) override { watcher_.start(loop, std::move(changed)); }
  void stopWatching() override { watcher_.stop(); }

 private:
  std::string host_;
  NetlinkWatcher watcher_;
};

}  // namespace

// Decides from the interface list alone, without sending anything: reachable means that a running,
// non-loopback interface of a fitting family exists.
std::uint32_t reachabilityFlagsForAddress(const sockaddr* address) {
  if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) return 0;
  // Must be answered before the scan, which skips loopback interfaces.
  if (isLoopback(address)) return kReachabilityFlagReachable | kReachabilityFlagIsLocalAddress | kReachabilityFlagIsDirect;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  bool usable = false, local = false, direct = false, onlyCellular = true;
  bool any = isAny(address);
  for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || (ifa->ifa_addr->sa_family != AF_INET && ifa->ifa_addr->sa_family != AF_INET6)) continue;
    unsigned flags = ifa->ifa_flags;
    if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
    // The zero address asks about IPv4 and IPv6 alike; others need their family.
    if (!any && ifa->ifa_addr->sa_family != address->sa_family) continue;
    usable = true;
    if (!isCellularName(ifa->ifa_name)) onlyCellular = false;
    if (!any && sameNetwork(address, ifa->ifa_addr, nullptr, true)) local = true;
    // An address that is the interface's own agrees under any mask too, so a local address is also
    // marked direct.
    if (!any && sameNetwork(address, ifa->ifa_addr, ifa->ifa_netmask, false)) direct = true;
  }
  freeifaddrs(list);
  // Has to come before the cellular test, since onlyCellular is still true when no interface
  // qualified.
  if (!usable) return 0;
  std::uint32_t out = kReachabilityFlagReachable;
  if (local) out |= kReachabilityFlagIsLocalAddress;
  if (direct) out |= kReachabilityFlagIsDirect;
  if (onlyCellular) out |= kReachabilityFlagIsWWAN;
  return out;
}

// Hands the handler to the loop after the mutex is released, because that handler leads back to
// currentFlags(), which takes the same mutex. An empty value makes getFlags() fail.
void FakeReachabilitySource::setFlags(std::optional<std::uint32_t> flags) {
  std::shared_ptr<RunLoop> loop;
  std::function<void()> changed;
  {
    MutexLock lock(mutex_);
    flags_ = flags;
    loop = loop_.lock();
    changed = changed_;
  }
  if (loop && changed) loop->perform(changed);
}

std::optional<std::uint32_t> FakeReachabilitySource::currentFlags() {
  MutexLock lock(mutex_);
  return flags_;
}

void FakeReachabilitySource::startWatching(RunLoop& loop, std::function<void()> changed) {
  MutexLock lock(mutex_);
  loop_ = loop.shared_from_this();
  changed_ = std::move(changed);
}

void FakeReachabilitySource::stopWatching() {
  MutexLock lock(mutex_);
  loop_.reset();
  changed_ = nullptr;
}

// Shared separately from its owner, so a resolution in progress can hold it weakly and find it
// gone once the owner is destroyed.
struct NetworkReachability::State {
  Mutex mutex;
  Callback callback PF_GUARDED_BY(mutex);
  std::weak_ptr<RunLoop> loop PF_GUARDED_BY(mutex);
  // Only compared, not dereferenced; null means not scheduled.
  RunLoop* scheduledOn PF_GUARDED_BY(mutex) = nullptr;
  std::optional<std::uint32_t> lastFlags PF_GUARDED_BY(mutex);
  // Bumped on every schedule and unschedule, so a resolution that finishes
  // afterwards is dropped.
  std::uint64_t generation PF_GUARDED_BY(mutex) = 0;

  // Missing flags count as 0. If a resolution starts in generation 1 and an unschedule raises it
  // to 2, its result is dropped here.
  void deliver(std::optional<std::uint32_t> flags, std::uint64_t forGeneration) {
    Callback callback;
    std::uint32_t value = flags.value_or(0);
    {
      MutexLock lock(mutex);
      if (forGeneration != generation || !scheduledOn) return;
      if (lastFlags && *lastFlags == value) return;
      lastFlags = value;
      // The copy lets the callback run unlocked, so it may itself call setCallback() or
      // unschedule.
      callback = this->callback;
    }
    if (callback) callback(value);
  }
};

std::shared_ptr<NetworkReachability> NetworkReachability::createWithAddress(const sockaddr* address) {
  if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) return nullptr;
  return createWithSource(std::make_shared<AddressSource>(address));
}

std::shared_ptr<NetworkReachability> NetworkReachability::createWithName(const std::string& hostName) {
  return createWithSource(std::make_shared<NameSource>(hostName));
}

std::shared_ptr<NetworkReachability> NetworkReachability::createWithSource(std::shared_ptr<ReachabilitySource> source) {
  if (!source) return nullptr;
  return std::make_shared<NetworkReachability>(Tag{}, std::move(source));
}

NetworkReachability::NetworkReachability(Tag, std::shared_ptr<ReachabilitySource> source)
    : source_(std::move(source)), state_(std::make_shared<State>()) {}

NetworkReachability::~NetworkReachability() { source_->stopWatching(); }

// Leaves the caller's flags untouched when it answers false. With a name source this resolves on
// the calling thread and may block.
bool NetworkReachability::getFlags(std::uint32_t& flags) {
  std::optional<std::uint32_t> f = source_->currentFlags();
  if (!f) return false;
  flags = *f;
  return true;
}

void NetworkReachability::setCallback(Callback callback) {
  MutexLock lock(state_->mutex);
  state_->callback = std::move(callback);
}

bool NetworkReachability::scheduleWithRunLoop(RunLoop& loop) {
  {
    MutexLock lock(state_->mutex);
    // Scheduling again on the same loop succeeds without any change; a different loop is refused
    // until the first is unscheduled.
    if (state_->scheduledOn) return state_->scheduledOn == &loop;
    state_->scheduledOn = &loop;
    state_->loop = loop.shared_from_this();
    ++state_->generation;
    // Forgetting the old flags lets the first resolved result through even if it equals the last
    // one of an earlier schedule.
    state_->lastFlags.reset();
  }
  std::weak_ptr<NetworkReachability> weak = weak_from_this();
  // The weak reference keeps the watch from holding the object alive; a change seen after its end
  // does nothing.
  source_->startWatching(loop, [weak] {
    if (auto self = weak.lock()) self->refresh();
  });
  if (source_->resolves()) {
    refresh();  // the first flags arrive through the callback
  } else {
    // Sources that need no resolving store the present flags as the starting point, so the
    // callback runs only when a later change differs from them.
    std::optional<std::uint32_t> now = source_->currentFlags();
    MutexLock lock(state_->mutex);
    state_->lastFlags = now.value_or(0);
  }
  return true;
}

bool NetworkReachability::unscheduleFromRunLoop(RunLoop& loop) {
  {
    MutexLock lock(state_->mutex);
    if (state_->scheduledOn != &loop) return false;
    state_->scheduledOn = nullptr;
    state_->loop.reset();
    // Makes results still being resolved stale before the watch is stopped.
    ++state_->generation;
  }
  source_->stopWatching();
  return true;
}

void NetworkReachability::refresh() {
  std::uint64_t generation;
  std::shared_ptr<RunLoop> loop;
  {
    MutexLock lock(state_->mutex);
    // Read under the same lock as the loop, so the flags obtained below belong to exactly this
    // schedule.
    generation = state_->generation;
    loop = state_->loop.lock();
  }
  if (!loop) return;
  std::weak_ptr<State> weakState = state_;
  if (!source_->resolves()) {
    state_->deliver(source_->currentFlags(), generation);
    return;
  }
  // Resolving may block: do it on a global queue, deliver on the loop.
  std::shared_ptr<ReachabilitySource> source = source_;
  std::weak_ptr<RunLoop> weakLoop = loop;
  // The task owns the source, keeping it valid through a slow lookup even if the
  // NetworkReachability is destroyed meanwhile. State and loop are held weakly, and the result is
  // dropped if either has gone.
  dispatch::async(dispatch::globalQueue(dispatch::Priority::Default), [source, weakState, weakLoop, generation] {
    std::optional<std::uint32_t> flags = source->currentFlags();
    if (auto loop = weakLoop.lock()) {
      loop->perform([weakState, flags, generation] {
        if (auto state = weakState.lock()) state->deliver(flags, generation);
      });
    }
  });
}

}  // namespace pf::net
