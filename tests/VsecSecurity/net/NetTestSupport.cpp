/*
 * Drives the main run loop while a test waits, and records the start and finish notifications of
 * networking operations. The recorder observes from its construction to its destruction. A mutex
 * guards its entries, which the callback adds and the test reads as a copy.
 */
#include "NetTestSupport.h"

#include "platform/foundation/Clock.h"

namespace vsec::testing {

bool pumpUntil(const std::function<bool()>& pred, double guardSeconds) {
  return pf::RunLoop::main().runUntil(pred, guardSeconds);
}

void pumpFor(double seconds) {
  double end = pf::Clock::realMonotonic() + seconds;
  // The guard lies five seconds past the wait, so normally the clock check ends the loop.
  pf::RunLoop::main().runUntil([end] { return pf::Clock::realMonotonic() >= end; }, seconds + 5);
}

NotificationRecorder::NotificationRecorder() {
  for (const char* name : {kSGDNetworkingOperationDidStartNotification, kSGDNetworkingOperationDidFinishNotification}) {
    pf::NotificationCenter::defaultCenter().addObserver(this, name, nullptr, [this](const pf::Notification& n) {
      std::lock_guard<std::mutex> l(mutex_);
      entries_.push_back({n.name, n.object});
    });
  }
}

// The callbacks hold this pointer, so they are removed before the members go.
NotificationRecorder::~NotificationRecorder() { pf::NotificationCenter::defaultCenter().removeObserver(this); }

std::vector<NotificationRecorder::Entry> NotificationRecorder::entries() const {
  std::lock_guard<std::mutex> l(mutex_);
  return entries_;
}

std::vector<std::string> NotificationRecorder::namesFor(const void* object) const {
  std::vector<std::string> names;
  // Works on the copy, so the lock is not held here. Objects are matched by address.
  for (const auto& e : entries()) {
    if (e.object == object) names.push_back(e.name);
  }
  return names;
}

}  // namespace vsec::testing
