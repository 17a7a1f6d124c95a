// VURReachability — watches whether the collection side of the network can
// be reached (the host named by the setting "ZodReachabilityHost") and tells
// weakly held subscribers of every change, on its own serial queue
// "com.direvevi.ruzar.reachabilityQueue". The platform target is scheduled on
// the main run loop; its flags are stored and read on that queue, the first
// ones read off that queue (a host name may take a while to resolve), so
// they arrive like a change. A subscriber that has gone away is skipped and
// dropped after the next change.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/Dispatch.h"

namespace pf::net {
class NetworkReachability;
class ReachabilitySource;
}  // namespace pf::net

namespace zod {

class VURReachability;

class VURReachabilitySubscription {
 public:
  virtual ~VURReachabilitySubscription() = default;
  virtual void reachabilityDidChangeReachabilityState(VURReachability& reachability,
                                                      std::uint64_t state) = 0;
};

class VURReachability : public std::enable_shared_from_this<VURReachability> {
 public:
  static constexpr const char* kHostSetting = "ZodReachabilityHost";

  // The shared watcher, made once for the configured host (or over the
  // source installed with setSharedSource, for tests).
  static std::shared_ptr<VURReachability> sharedReachability();
  // Before the first sharedReachability(): where its flags come from.
  static void setSharedSource(std::shared_ptr<pf::net::ReachabilitySource> source);

  // Starts watching `target` (null: nothing is watched, the state stays 0).
  static std::shared_ptr<VURReachability> initWithTarget(
      std::shared_ptr<pf::net::NetworkReachability> target);
  ~VURReachability();

  // 0 not reachable, 1 reachable not over the cellular network, 2 over it.
  static std::uint64_t reachabilityStateForFlags(std::uint32_t flags);

  std::uint64_t currentState();
  std::uint32_t flags();
  void setFlags(std::uint32_t flags);

  void addSubscriber(const std::shared_ptr<VURReachabilitySubscription>& subscriber);
  void removeSubscriber(const std::shared_ptr<VURReachabilitySubscription>& subscriber);
  void removeAllSubscribers();
  // Tests: the number of entries kept (vanished ones included until dropped).
  std::size_t subscriberEntryCount();
  // Tests: waits until everything queued so far has run.
  void drain();

 private:
  VURReachability();
  void startMonitoring(std::shared_ptr<pf::net::NetworkReachability> target);
  // On the queue.
  void notifyAllListeners();

  pf::dispatch::QueuePtr queue_;
  // Touched only on queue_.
  std::uint32_t flags_ = 0;
  std::vector<std::weak_ptr<VURReachabilitySubscription>> listeners_;
  std::shared_ptr<pf::net::NetworkReachability> target_;
};

}  // namespace zod
