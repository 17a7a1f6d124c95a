// HTNetworkReachabilityManager — watches whether a target (an address or a
// host name) can be reached, and by which kind of link; keeps the current
// status, calls an optional block on every status it learns and posts
// HTReachabilityChangeNotification on the main queue.
//
// Monitoring runs on the main run loop: status changes, block calls and
// notifications happen on the main thread (only the first flag read of an
// address target runs on a background queue). Start, stop and read it on
// the main thread.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/net/Reachability.h"

namespace http {

enum class HTReachabilityStatus : std::int64_t {
  Unknown = -1,
  NotReachable = 0,
  ReachableViaWWAN = 1,
  ReachableViaWiFi = 2,
};

// How a manager's target was made.
enum class HTReachabilityAssociation : std::uint64_t { Address = 1, DomainName = 3 };

inline constexpr const char* HTReachabilityChangeNotification = "com.htnetworking.networking.reachability.change";
inline constexpr const char* HTReachabilityNotificationStatusItem = "HTNetworkingReachabilityNotificationStatusItem";

// The status the platform's flag bits mean.
HTReachabilityStatus HTReachabilityStatusForFlags(std::uint32_t flags);
// The user-visible text of a status.
std::string HTReachabilityStatusText(HTReachabilityStatus status);

class HTNetworkReachabilityManager : public std::enable_shared_from_this<HTNetworkReachabilityManager> {
 public:
  using StatusBlock = std::function<void(HTReachabilityStatus)>;

  // One per HTRuntime, for the zero IPv4 address (the network in general).
  static std::shared_ptr<HTNetworkReachabilityManager> sharedManager();
  static std::shared_ptr<HTNetworkReachabilityManager> managerForDomain(const std::string& domain);
  // Null when `address` is not an IPv4 or IPv6 socket address.
  static std::shared_ptr<HTNetworkReachabilityManager> managerForAddress(const sockaddr* address);
  // Over a target made elsewhere (a fake source in tests); status unknown.
  static std::shared_ptr<HTNetworkReachabilityManager> initWithReachability(
      std::shared_ptr<pf::net::NetworkReachability> reachability,
      HTReachabilityAssociation association = HTReachabilityAssociation::Address);
  ~HTNetworkReachabilityManager();

  HTReachabilityStatus networkReachabilityStatus() const { return status_; }
  const std::shared_ptr<pf::net::NetworkReachability>& networkReachability() const { return reachability_; }
  HTReachabilityAssociation networkReachabilityAssociation() const { return association_; }
  bool isReachable() const { return isReachableViaWWAN() || isReachableViaWiFi(); }
  bool isReachableViaWWAN() const { return status_ == HTReachabilityStatus::ReachableViaWWAN; }
  bool isReachableViaWiFi() const { return status_ == HTReachabilityStatus::ReachableViaWiFi; }

  void setReachabilityStatusChangeBlock(StatusBlock block) { statusBlock_ = std::move(block); }
  const StatusBlock& networkReachabilityStatusBlock() const { return statusBlock_; }

  // Starts again from a stop, so the target is never scheduled twice.
  void startMonitoring();
  // The status stays what it was.
  void stopMonitoring();
  std::string localizedNetworkReachabilityStatusString() const { return HTReachabilityStatusText(status_); }

  struct Tag {};
  HTNetworkReachabilityManager(Tag, std::shared_ptr<pf::net::NetworkReachability> reachability,
                               HTReachabilityAssociation association);

 private:
  void learn(HTReachabilityStatus status);

  std::shared_ptr<pf::net::NetworkReachability> reachability_;
  HTReachabilityAssociation association_;
  HTReachabilityStatus status_ = HTReachabilityStatus::Unknown;
  StatusBlock statusBlock_;
};

}  // namespace http
