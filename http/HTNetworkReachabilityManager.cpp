/*
 * Translates reachability flags into a status and delivers it two ways: to the manager's own state
 * and block, and to the default notification centre. The target's callback reports changes while
 * it is scheduled on the main run loop; address targets also get a first read on a background
 * queue, whose result returns to the main queue. Starting and stopping belong on the main thread.
 */
#include "http/HTNetworkReachabilityManager.h"

#include <netinet/in.h>

#include <mutex>

#include "http/HTRuntime.h"
#include "http/internal/HTLocalized.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"

namespace http {
namespace {

// The status travels as its integer value, for example 2 for WiFi; the manager it came from is not
// passed along.
void postChange(HTReachabilityStatus status) {
  pf::Value info = pf::Value::dictionary();
  info.set(HTReachabilityNotificationStatusItem, static_cast<std::int64_t>(status));
  pf::NotificationCenter::defaultCenter().post(HTReachabilityChangeNotification, nullptr, info);
}

}  // namespace

HTReachabilityStatus HTReachabilityStatusForFlags(std::uint32_t flags) {
  bool reachable = flags & pf::net::kReachabilityFlagReachable;
  bool needsConnection = flags & pf::net::kReachabilityFlagConnectionRequired;
  bool canConnectAutomatically =
      flags & (pf::net::kReachabilityFlagConnectionOnTraffic | pf::net::kReachabilityFlagConnectionOnDemand);
  bool canConnectWithoutUser = canConnectAutomatically && !(flags & pf::net::kReachabilityFlagInterventionRequired);
  // A needed connection does not rule the network out if it can come up by itself: reachable +
  // connection required + on demand counts as reachable, but adding intervention required makes it
  // NotReachable.
  bool networkReachable = reachable && (!needsConnection || canConnectWithoutUser);
  if (!networkReachable) return HTReachabilityStatus::NotReachable;
  // Tested only once the network counts as reachable, so the WWAN bit alone gives NotReachable.
  return (flags & pf::net::kReachabilityFlagIsWWAN) ? HTReachabilityStatus::ReachableViaWWAN
                                                    : HTReachabilityStatus::ReachableViaWiFi;
}

std::string HTReachabilityStatusText(HTReachabilityStatus status) {
  switch (status) {
    case HTReachabilityStatus::ReachableViaWiFi: return internal::HTLocalizedString("Reachable via WiFi");
    case HTReachabilityStatus::ReachableViaWWAN: return internal::HTLocalizedString("Reachable via WWAN");
    case HTReachabilityStatus::NotReachable: return internal::HTLocalizedString("Not Reachable");
    default: return internal::HTLocalizedString("Unknown");
  }
}

std::shared_ptr<HTNetworkReachabilityManager> HTNetworkReachabilityManager::sharedManager() {
  return HTRuntime::current().reachabilityManager([] {
    sockaddr_in zero{};
    // The family must be set, since a zeroed address is not an IPv4 one and managerForAddress
    // would return null.
    zero.sin_family = AF_INET;  // port 0, address 0.0.0.0
    return managerForAddress(reinterpret_cast<const sockaddr*>(&zero));
  });
}

std::shared_ptr<HTNetworkReachabilityManager> HTNetworkReachabilityManager::managerForDomain(const std::string& domain) {
  return initWithReachability(pf::net::NetworkReachability::createWithName(domain),
                              HTReachabilityAssociation::DomainName);
}

std::shared_ptr<HTNetworkReachabilityManager> HTNetworkReachabilityManager::managerForAddress(const sockaddr* address) {
  auto reachability = pf::net::NetworkReachability::createWithAddress(address);
  if (!reachability) return nullptr;
  return initWithReachability(std::move(reachability), HTReachabilityAssociation::Address);
}

// The manager must be owned by a shared_ptr: startMonitoring relies on weak_from_this(), which
// would otherwise be empty, and every status would be dropped.
std::shared_ptr<HTNetworkReachabilityManager> HTNetworkReachabilityManager::initWithReachability(
    std::shared_ptr<pf::net::NetworkReachability> reachability, HTReachabilityAssociation association) {
  return std::make_shared<HTNetworkReachabilityManager>(Tag{}, std::move(reachability), association);
}

HTNetworkReachabilityManager::HTNetworkReachabilityManager(Tag,
                                                           std::shared_ptr<pf::net::NetworkReachability> reachability,
                                                           HTReachabilityAssociation association)
    : reachability_(std::move(reachability)), association_(association) {}

// Because this goes through stopMonitoring, the last reference has to be released on the main
// thread.
HTNetworkReachabilityManager::~HTNetworkReachabilityManager() { stopMonitoring(); }

void HTNetworkReachabilityManager::learn(HTReachabilityStatus status) {
  // Stored before the block runs, so a block that asks the manager sees the new status. The block
  // is called even when the status has not changed.
  status_ = status;
  if (statusBlock_) statusBlock_(status);
}

void HTNetworkReachabilityManager::startMonitoring() {
  PF_DCHECK_ON_MAIN_THREAD();
  stopMonitoring();
  if (!reachability_) return;
  // The manager owns the target and the target holds the callback, so a strong reference here
  // would form a cycle and keep the destructor from running.
  std::weak_ptr<HTNetworkReachabilityManager> weak = weak_from_this();
  auto changed = [weak](HTReachabilityStatus status) {
    if (auto self = weak.lock()) self->learn(status);
  };
  reachability_->setCallback([changed](std::uint32_t flags) {
    HTReachabilityStatus status = HTReachabilityStatusForFlags(flags);
    changed(status);
    // The manager learns the status at once, but the notification waits for its turn on the main
    // queue, so observers hear of it after the block has run.
    pf::dispatch::async(pf::dispatch::mainQueue(), [status] { postChange(status); });
  });
  reachability_->scheduleWithRunLoop(pf::RunLoop::main());

  if (association_ != HTReachabilityAssociation::DomainName) {
    // Holding the target itself keeps it alive through the background read without prolonging the
    // manager's life.
    std::shared_ptr<pf::net::NetworkReachability> reachability = reachability_;
    pf::dispatch::async(pf::dispatch::globalQueue(pf::dispatch::Priority::Background), [reachability, changed] {
      std::uint32_t flags = 0;
      // A failed read leaves the status as it was and posts nothing.
      if (!reachability->getFlags(flags)) return;
      HTReachabilityStatus status = HTReachabilityStatusForFlags(flags);
      pf::dispatch::async(pf::dispatch::mainQueue(), [changed, status] {
        changed(status);
        postChange(status);
      });
    });
  }
}

void HTNetworkReachabilityManager::stopMonitoring() {
  PF_DCHECK_ON_MAIN_THREAD();
  // Also runs before the first schedule, from startMonitoring. The callback stays installed until
  // the next start replaces it.
  if (reachability_) reachability_->unscheduleFromRunLoop(pf::RunLoop::main());
}

}  // namespace http
