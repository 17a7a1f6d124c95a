/*
 * Turns the platform's lifecycle notifications and reachability changes into stored state and
 * notifications of its own. The factory in sharedInfo makes the object and then starts it, which
 * registers both sources. Either path stores the new state before queueing its notification on the
 * main queue, so an observer reads a state at least as new as the change it hears of.
 */
#include "Zod/ZodInfo.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UIKitConstants.h"
#include "Zod/ZodRuntime.h"

namespace zod {

std::shared_ptr<ZodInfo> ZodInfo::sharedInfo() {
  return ZodRuntime::current().shared<ZodInfo>([] {
    std::shared_ptr<ZodInfo> made(new ZodInfo());
    // Not done in the constructor, because shared_from_this needs a shared_ptr that already owns
    // the object.
    made->start();
    return made;
  });
}

ZodInfo::~ZodInfo() { pf::NotificationCenter::defaultCenter().removeObserver(this); }

void ZodInfo::start() {
  auto& center = pf::NotificationCenter::defaultCenter();
  const std::pair<const char*, std::int64_t> events[] = {
      {pf::kApplicationDidEnterBackgroundNotification, 1},
      {pf::kApplicationWillEnterForegroundNotification, 2},
      {pf::kApplicationDidFinishLaunchingNotification, 3},
      {pf::kApplicationDidBecomeActiveNotification, 4},
      {pf::kApplicationWillResignActiveNotification, 5},
      {pf::kApplicationWillTerminateNotification, 6},
  };
  for (const auto& [name, code] : events) {
    center.addObserver(this, name, nullptr, [this, code = code](const pf::Notification&) {
      applicationEvent(code);
    });
  }
  auto reachability = VURReachability::sharedReachability();
  setReachabilityState(reachability->currentState());
  reachability->addSubscriber(shared_from_this());
}

std::string ZodInfo::networkAPN() const {
  pf::MutexLock lock(mutex_);
  return networkAPN_;
}

void ZodInfo::subscribeForApplicationLifecycleEvents(std::function<void(std::int64_t)> block) {
  pf::MutexLock lock(mutex_);
  lifecycleEventBlock_ = std::move(block);
}

void ZodInfo::applicationEvent(std::int64_t code) {
  lastEvent_ = code;
  std::function<void(std::int64_t)> block;
  {
    // Copied under the lock but called outside it, so the block may itself subscribe or read
    // networkAPN without deadlock.
    pf::MutexLock lock(mutex_);
    block = lifecycleEventBlock_;
  }
  if (block) block(code);
  postOnMain(kZodApplicationLifecycleChangedNotification);
}

void ZodInfo::setReachabilityState(std::uint64_t state) {
  // The state starts at 0, so a first reading of 0 stops here and the text stays "unknown".
  if (reachabilityState_.exchange(state) == state) return;
  {
    pf::MutexLock lock(mutex_);
    if (state == 2) networkAPN_ = "XG";
    if (state == 1) networkAPN_ = "wifi";
    if (state == 0) networkAPN_ = "notreach";
  }
  postOnMain(kZodNetworkStatusChangedNotification);
}

void ZodInfo::reachabilityDidChangeReachabilityState(VURReachability&, std::uint64_t state) {
  setReachabilityState(state);
}

void ZodInfo::postOnMain(const char* name) {
  // Weak, so a queued post does not keep the object alive; if it is gone, nothing is posted.
  std::weak_ptr<ZodInfo> weak = weak_from_this();
  pf::dispatch::async(pf::dispatch::mainQueue(), [weak, name] {
    if (auto self = weak.lock()) pf::NotificationCenter::defaultCenter().post(name, self.get());
  });
}

}  // namespace zod
