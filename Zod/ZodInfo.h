// ZodInfo — the crash reporter's view of the application and the network:
// the last lifecycle event (1 background, 2 foreground, 3 launched,
// 4 active, 5 resigning, 6 terminating), re-posted on the main queue as
// "ZodApplicationLifecycleChangedNotification", and the reachability state
// with the network type text that reports carry ("unknown" until the first
// change, then "notreach", "wifi" or "XG"), re-posted as
// "ZodNetworkStatusChangedNotification". Both notifications carry the
// ZodInfo as their object. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Zod/VURReachability.h"
#include "platform/foundation/Mutex.h"

namespace zod {

inline constexpr const char* kZodApplicationLifecycleChangedNotification =
    "ZodApplicationLifecycleChangedNotification";
inline constexpr const char* kZodNetworkStatusChangedNotification = "ZodNetworkStatusChangedNotification";

class ZodInfo : public VURReachabilitySubscription, public std::enable_shared_from_this<ZodInfo> {
 public:
  static std::shared_ptr<ZodInfo> sharedInfo();
  ~ZodInfo() override;

  std::int64_t lastEvent() const { return lastEvent_.load(); }
  std::string networkAPN() const;
  std::uint64_t reachabilityState() const { return reachabilityState_.load(); }
  bool isWIFIAvailable() const { return reachabilityState() == 1; }
  bool isNetworkReachable() const { return reachabilityState() != 0; }

  // Called with the event code on every event, before the notification.
  void subscribeForApplicationLifecycleEvents(std::function<void(std::int64_t)> block);

  void setReachabilityState(std::uint64_t state);
  void reachabilityDidChangeReachabilityState(VURReachability& reachability,
                                              std::uint64_t state) override;
  // One lifecycle event (the six handlers).
  void applicationEvent(std::int64_t code);

 private:
  ZodInfo() = default;
  void start();
  void postOnMain(const char* name);

  std::atomic<std::int64_t> lastEvent_{0};
  std::atomic<std::uint64_t> reachabilityState_{0};
  mutable pf::Mutex mutex_;
  std::string networkAPN_ PF_GUARDED_BY(mutex_) = "unknown";
  std::function<void(std::int64_t)> lifecycleEventBlock_ PF_GUARDED_BY(mutex_);
};

}  // namespace zod
