// pf::net::NetworkReachability — whether a network target (an address or a
// host name) can be reached and over what kind of link, with change
// callbacks on a run loop (the platform's SCNetworkReachability).
//
// On Linux the flags come from the interfaces (getifaddrs: up, running, not
// loopback, with an address) and, for a host name, from resolving it with
// getaddrinfo; a netlink route socket reports link, address and route
// changes while a target is scheduled. A target made over a
// ReachabilitySource (FakeReachabilitySource for tests) reads its flags
// there instead.
//
// A target is used from the thread of the loop it is scheduled on. Host names
// are resolved on a global queue, never on the loop's thread while it is
// scheduled; the callback always runs on the loop.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoop.h"

namespace pf::net {

// The platform's flag bits.
enum ReachabilityFlag : std::uint32_t {
  kReachabilityFlagTransientConnection = 1u << 0,
  kReachabilityFlagReachable = 1u << 1,
  kReachabilityFlagConnectionRequired = 1u << 2,
  kReachabilityFlagConnectionOnTraffic = 1u << 3,
  kReachabilityFlagInterventionRequired = 1u << 4,
  kReachabilityFlagConnectionOnDemand = 1u << 5,
  kReachabilityFlagIsLocalAddress = 1u << 16,
  kReachabilityFlagIsDirect = 1u << 17,
  kReachabilityFlagIsWWAN = 1u << 18,
};

// Where a target's flags come from.
class ReachabilitySource {
 public:
  virtual ~ReachabilitySource() = default;
  // The flags now; empty when they cannot be read. May block (resolving a
  // name), so a scheduled target calls it off the loop's thread.
  virtual std::optional<std::uint32_t> currentFlags() = 0;
  // Whether currentFlags() may block (name resolution).
  virtual bool resolves() const { return false; }
  // From now on, `changed` is performed on `loop` whenever the flags may have
  // changed; stopWatching() ends that.
  virtual void startWatching(RunLoop& loop, std::function<void()> changed) = 0;
  virtual void stopWatching() = 0;
};

// A source whose flags a test sets; setting them while watched tells the
// target on its loop's next turn.
class FakeReachabilitySource : public ReachabilitySource {
 public:
  explicit FakeReachabilitySource(std::optional<std::uint32_t> flags = std::nullopt) : flags_(flags) {}
  void setFlags(std::optional<std::uint32_t> flags);
  // Makes the target behave as one made for a host name (first flags arrive
  // through the callback once scheduled).
  void setResolves(bool on) { resolves_ = on; }

  std::optional<std::uint32_t> currentFlags() override;
  bool resolves() const override { return resolves_; }
  void startWatching(RunLoop& loop, std::function<void()> changed) override;
  void stopWatching() override;

 private:
  Mutex mutex_;
  std::optional<std::uint32_t> flags_ PF_GUARDED_BY(mutex_);
  std::weak_ptr<RunLoop> loop_ PF_GUARDED_BY(mutex_);
  std::function<void()> changed_ PF_GUARDED_BY(mutex_);
  bool resolves_ = false;
};

class NetworkReachability : public std::enable_shared_from_this<NetworkReachability> {
  struct Tag {};

 public:
  using Callback = std::function<void(std::uint32_t flags)>;

  // Null when `address` is not an IPv4 or IPv6 address.
  static std::shared_ptr<NetworkReachability> createWithAddress(const sockaddr* address);
  static std::shared_ptr<NetworkReachability> createWithName(const std::string& hostName);
  static std::shared_ptr<NetworkReachability> createWithSource(std::shared_ptr<ReachabilitySource> source);
  NetworkReachability(Tag, std::shared_ptr<ReachabilitySource> source);
  ~NetworkReachability();
  NetworkReachability(const NetworkReachability&) = delete;
  NetworkReachability& operator=(const NetworkReachability&) = delete;

  // The current flags (blocks while a name resolves); false when unknown.
  bool getFlags(std::uint32_t& flags);
  // Called on the scheduled loop with the new flags whenever they change
  // (and, for a host name, once its first resolution is done).
  void setCallback(Callback callback);
  // False when already scheduled on another loop.
  bool scheduleWithRunLoop(RunLoop& loop);
  bool unscheduleFromRunLoop(RunLoop& loop);

 private:
  struct State;
  void refresh();

  std::shared_ptr<ReachabilitySource> source_;
  std::shared_ptr<State> state_;
};

// The flags of an address as the interfaces now stand (the zero address
// stands for "the network in general").
std::uint32_t reachabilityFlagsForAddress(const sockaddr* address);

}  // namespace pf::net
