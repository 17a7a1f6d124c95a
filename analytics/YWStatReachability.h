// YWStatReachability — whether the network (or a host, or an address) can be
// reached and whether the route goes through Wi-Fi or the cellular network
// (WWAN), over the platform's reachability target; optionally watched for
// changes, reported through two blocks and the notification
// "kReachabilityChangedNotification".
//
// The queries may be called from any thread. While the notifier runs, the
// object keeps itself alive (reachabilityObject) until stopNotifier; changes
// arrive through the main run loop, the blocks run on the object's serial
// queue "com.pemberlaxon.reachability", and the notification is posted on
// the main queue.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/net/Reachability.h"

namespace analytics {

inline constexpr const char* kReachabilityChangedNotification = "kReachabilityChangedNotification";
// A number here fixes the flags of every target made without a test source.
inline constexpr const char* kYWStatReachabilityFlagsSetting = "YWStatReachabilityFlags";

// Status codes of currentReachabilityStatus.
enum YWStatNetworkStatus : int { NotReachable = 0, ReachableViaWWAN = 1, ReachableViaWiFi = 2 };

// The ten-character flags text ("WR ctiCDld", "-" for a clear flag).
std::string YWStatReachabilityFlagsString(std::uint32_t flags);

class YWStatReachability : public std::enable_shared_from_this<YWStatReachability> {
  struct Tag {};

 public:
  using Block = std::function<void(const std::shared_ptr<YWStatReachability>&)>;

  // Each null when the platform refuses to make the target.
  static std::shared_ptr<YWStatReachability> reachabilityWithHostname(const std::string& hostname);
  static std::shared_ptr<YWStatReachability> reachabilityWithAddress(const sockaddr_in* address);
  // The zero address: whether the device has a default route.
  static std::shared_ptr<YWStatReachability> reachabilityForInternetConnection();
  // The link-local network 169.254.0.0.
  static std::shared_ptr<YWStatReachability> reachabilityForLocalWiFi();
  static std::shared_ptr<YWStatReachability> initWithReachabilityRef(
      std::shared_ptr<pf::net::NetworkReachability> ref);

  YWStatReachability(Tag, std::shared_ptr<pf::net::NetworkReachability> ref);
  ~YWStatReachability();
  YWStatReachability(const YWStatReachability&) = delete;
  YWStatReachability& operator=(const YWStatReachability&) = delete;

  Block reachableBlock() const PF_EXCLUDES(mutex_);
  void setReachableBlock(Block block) PF_EXCLUDES(mutex_);
  Block unreachableBlock() const PF_EXCLUDES(mutex_);
  void setUnreachableBlock(Block block) PF_EXCLUDES(mutex_);
  // YES from creation; when NO, a cellular route counts as unreachable.
  bool reachableOnWWAN() const { return reachableOnWWAN_.load(); }
  void setReachableOnWWAN(bool on) { reachableOnWWAN_.store(on); }
  const std::shared_ptr<pf::net::NetworkReachability>& reachabilityRef() const { return ref_; }
  // Only while the notifier runs.
  pf::dispatch::QueuePtr reachabilitySerialQueue() const PF_EXCLUDES(mutex_);
  std::shared_ptr<YWStatReachability> reachabilityObject() const PF_EXCLUDES(mutex_);

  bool isReachableWithFlags(std::uint32_t flags) const;
  bool isReachable() const;
  bool isReachableViaWWAN() const;
  bool isReachableViaWiFi() const;
  bool connectionRequired() const;
  bool isConnectionRequired() const { return connectionRequired(); }
  bool isConnectionOnDemand() const;
  bool isInterventionRequired() const;
  int currentReachabilityStatus() const;
  // The current flags, 0 when they cannot be read.
  std::uint32_t reachabilityFlags() const;
  // "Cellular", "WiFi" or "No Connection", through the main bundle's string
  // table.
  std::string currentReachabilityString() const;
  std::string currentReachabilityFlags() const;

  // False when the target cannot be watched (nothing is left set up then).
  bool startNotifier() PF_EXCLUDES(mutex_);
  void stopNotifier() PF_EXCLUDES(mutex_);
  // On the serial queue: the block that fits the flags, then the
  // notification on the main queue.
  void reachabilityChanged(std::uint32_t flags);

 private:
  // The flags now; false when unreadable.
  bool currentFlags(std::uint32_t& flags) const;

  const std::shared_ptr<pf::net::NetworkReachability> ref_;
  std::atomic<bool> reachableOnWWAN_{true};
  mutable pf::Mutex mutex_;
  Block reachableBlock_ PF_GUARDED_BY(mutex_);
  Block unreachableBlock_ PF_GUARDED_BY(mutex_);
  pf::dispatch::QueuePtr queue_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<YWStatReachability> self_ PF_GUARDED_BY(mutex_);
  // The loop the target is scheduled on while the notifier runs.
  pf::RunLoop* scheduledOn_ PF_GUARDED_BY(mutex_) = nullptr;
};

}  // namespace analytics
