/*
 * Follows the network's reachability flags and tells subscribers the state derived from them. Work
 * moves between three places: the main run loop delivers the target's changes, a global queue
 * reads the first flags, and both hand their value to setFlags(), which stores it and notifies on
 * queue_. Public reads and list changes wait on that queue, so they see the updates queued before
 * them. The asynchronous blocks hold the watcher weakly, so pending work does not keep it alive.
 */
#include "Zod/VURReachability.h"

#include <mutex>

#include "Zod/ZodConsoleLog.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/net/Reachability.h"
#include "Zod/ZodRuntime.h"

namespace zod {
namespace {

// Where the shared reachability's flags come from when set, the runtime's.
struct SharedSourceSlot {
  pf::Mutex mutex;
  std::shared_ptr<pf::net::ReachabilitySource> source PF_GUARDED_BY(mutex);
};

std::shared_ptr<SharedSourceSlot> sharedSource() { return ZodRuntime::current().shared<SharedSourceSlot>(); }

}  // namespace

std::uint64_t VURReachability::reachabilityStateForFlags(std::uint32_t flags) {
  using namespace pf::net;
  if (!(flags & kReachabilityFlagReachable)) return 0;
  const bool required = flags & kReachabilityFlagConnectionRequired;
  // Reachable alone gives 1. With a connection required it drops to 0, and comes back to 1 when
  // the connection can start on traffic or on demand without intervention.
  std::uint64_t base = required ? 0 : 1;
  if ((flags & (kReachabilityFlagConnectionOnTraffic | kReachabilityFlagConnectionOnDemand)) &&
      !(flags & kReachabilityFlagInterventionRequired)) {
    base = 1;
  }
  // Cellular replaces the base when no connection is required: reachable plus WWAN gives 2.
  if ((flags & kReachabilityFlagIsWWAN) && !required) return 2;
  return base;
}

// Read while the shared watcher is being made; a source set afterwards does not reach an existing
// one.
void VURReachability::setSharedSource(std::shared_ptr<pf::net::ReachabilitySource> source) {
  auto slot = sharedSource();
  pf::MutexLock lock(slot->mutex);
  slot->source = std::move(source);
}

std::shared_ptr<VURReachability> VURReachability::sharedReachability() {
  return ZodRuntime::current().shared<VURReachability>([] {
    std::shared_ptr<pf::net::ReachabilitySource> source;
    {
      auto slot = sharedSource();
      pf::MutexLock lock(slot->mutex);
      // The copy keeps the source alive once the lock is released, so the target is created
      // without holding it.
      source = slot->source;
    }
    std::shared_ptr<pf::net::NetworkReachability> target;
    if (source) {
      target = pf::net::NetworkReachability::createWithSource(source);
    } else {
      const std::string host = pf::Settings::string(kHostSetting);
      // An empty setting leaves the target null, and startMonitoring() then returns at once.
      if (!host.empty()) target = pf::net::NetworkReachability::createWithName(host);
    }
    return initWithTarget(std::move(target));
  });
}

VURReachability::VURReachability()
    : queue_(pf::dispatch::createSerialQueue("com.direvevi.ruzar.reachabilityQueue")) {}

VURReachability::~VURReachability() {
  // The block owns the target and not `this`, which is gone by the time it runs. Queueing without
  // waiting lets the last reference be dropped on any thread, the main one included.
  if (auto target = target_) {
    pf::dispatch::async(pf::dispatch::mainQueue(), [target] {
      target->setCallback(nullptr);
      target->unscheduleFromRunLoop(pf::RunLoop::main());
    });
  }
}

std::shared_ptr<VURReachability> VURReachability::initWithTarget(
    std::shared_ptr<pf::net::NetworkReachability> target) {
  // The constructor is private, so make_shared cannot be used; weak_from_this() in
  // startMonitoring() needs the owner made here.
  std::shared_ptr<VURReachability> made(new VURReachability());
  std::weak_ptr<VURReachability> weak = made;
  pf::dispatch::async(made->queue_, [weak, target = std::move(target)]() mutable {
    if (auto self = weak.lock()) self->startMonitoring(std::move(target));
  });
  return made;
}

void VURReachability::startMonitoring(std::shared_ptr<pf::net::NetworkReachability> target) {
  if (!target) return;
  target_ = target;
  std::weak_ptr<VURReachability> weak = weak_from_this();
  // The target lives on the main run loop; its changes come back here. The
  // first flags are read once it is scheduled, so no change falls between
  // the two; reading them may resolve the host name, which must not hold up
  // this queue (the state reads wait on it) nor the main thread, so it runs
  // on a global queue and arrives like any change.
  pf::dispatch::async(pf::dispatch::mainQueue(), [weak, target] {
    // A strong capture would form a cycle (watcher, target, callback, watcher), and the destructor
    // would not run.
    target->setCallback([weak](std::uint32_t changed) {
      if (auto self = weak.lock()) self->setFlags(changed);
    });
    if (!target->scheduleWithRunLoop(pf::RunLoop::main())) {
      consoleLog(kConsoleWarn, "<WARN> Ruzar: Unable to start listening for network connectivity status.");
    }
    pf::dispatch::async(pf::dispatch::globalQueue(), [weak, target] {
      std::uint32_t flags = 0;
      if (!target->getFlags(flags)) return;
      if (auto self = weak.lock()) self->setFlags(flags);
    });
  });
}

std::uint64_t VURReachability::currentState() { return reachabilityStateForFlags(flags()); }

std::uint32_t VURReachability::flags() {
  std::uint32_t f = 0;
  pf::dispatch::sync(queue_, [&] { f = flags_; });
  return f;
}

void VURReachability::setFlags(std::uint32_t flags) {
  std::weak_ptr<VURReachability> weak = weak_from_this();
  pf::dispatch::async(queue_, [weak, flags] {
    if (auto self = weak.lock()) {
      // Equal flags are announced too: nothing compares them with the stored ones.
      self->flags_ = flags;
      self->notifyAllListeners();
    }
  });
}

void VURReachability::notifyAllListeners() {
  const std::uint64_t state = reachabilityStateForFlags(flags_);
  const auto listeners = listeners_;  // a subscriber may change the list
  for (const auto& entry : listeners) {
    if (auto subscriber = entry.lock()) subscriber->reachabilityDidChangeReachabilityState(*this, state);
  }
  std::erase_if(listeners_, [](const auto& entry) { return entry.expired(); });
}

void VURReachability::addSubscriber(const std::shared_ptr<VURReachabilitySubscription>& subscriber) {
  if (!subscriber) return;
  // Duplicates are kept: a subscriber added twice is called twice per update, and one
  // removeSubscriber() takes out both entries.
  pf::dispatch::sync(queue_, [&] { listeners_.push_back(subscriber); });
}

void VURReachability::removeSubscriber(const std::shared_ptr<VURReachabilitySubscription>& subscriber) {
  pf::dispatch::sync(queue_, [&] {
    std::erase_if(listeners_, [&](const auto& entry) {
      auto held = entry.lock();
      // Vanished entries go in the same pass; a null subscriber removes just those.
      return !held || held == subscriber;
    });
  });
}

void VURReachability::removeAllSubscribers() {
  pf::dispatch::sync(queue_, [&] { listeners_.clear(); });
}

std::size_t VURReachability::subscriberEntryCount() {
  std::size_t n = 0;
  pf::dispatch::sync(queue_, [&] { n = listeners_.size(); });
  return n;
}

void VURReachability::drain() { pf::dispatch::sync(queue_, [] {}); }

}  // namespace zod
