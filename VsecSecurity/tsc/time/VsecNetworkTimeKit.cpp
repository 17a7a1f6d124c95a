/*
 * Connects callers to the shared network clock: start() queues a run on a background queue and the
 * outcome comes back as a notification. Both outcome names lead to didReceiveNofitication, which
 * on success keeps the offset in memory and in the user defaults, and in both cases lowers
 * isLoading_ and calls the stored completion. stop() undoes start() by withdrawing the shared
 * start flag, dropping the observers and finishing the clock's associations. Because start()
 * itself calls stop(), a new start replaces the previous one.
 */
#include "VsecSecurity/tsc/time/VsecNetworkTimeKit.h"

#include <atomic>

#include "VsecSecurity/runtime/VsecRuntime.h"
#include "VsecSecurity/tsc/time/VOVNetworkClock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"

namespace vsec {

pf::Value VsecNetworkTimeKit::builtInEntry() {
  return pf::Value::dictionary({
      {SGDTSCContextTimeSynchronizeHostURL, pf::Settings::string(kVsecTimeServerHostSetting)},
      {SGDTSCContextTimeSynchronizeHostPort, "123"},
      {SGDTSCContextTimeSynchronizeIsAuth, "0"},
  });
}

std::shared_ptr<VsecNetworkTimeKit> VsecNetworkTimeKit::sharedInstance() {
  return VsecRuntime::current().shared<VsecNetworkTimeKit>(
      [] { return std::make_shared<VsecNetworkTimeKit>(Tag{}); });
}

VsecNetworkTimeKit::VsecNetworkTimeKit(Tag) {
  VOVNetworkClock::sharedVOVNetworkClock()->setNtpDomains(pf::Value::array({builtInEntry()}));
}

// The observers registered by start() capture a bare this, so they must be gone before the object
// is.
VsecNetworkTimeKit::~VsecNetworkTimeKit() { pf::NotificationCenter::defaultCenter().removeObserver(this); }

void VsecNetworkTimeKit::start(std::int64_t mode, Completion completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  mode_ = mode;
  completionBlock_ = std::move(completion);
  stop();
  isLoading_ = true;
  auto& center = pf::NotificationCenter::defaultCenter();
  auto handler = [this](const pf::Notification& n) { didReceiveNofitication(n); };
  // Observers are in place before the run is queued, so that even a quick outcome is heard; stop()
  // has just removed the old ones, so none is doubled.
  center.addObserver(this, kVOVNotificationTimeSyncSuccess, nullptr, handler);
  center.addObserver(this, kVOVNotificationTimeSyncFailed, nullptr, handler);
  auto clock = VOVNetworkClock::sharedVOVNetworkClock();
  // An empty list leaves the clock with the list it already has.
  if (timeSynchronizeHost_.count() > 0) clock->setNtpDomains(timeSynchronizeHost_);
  // A stop() before the queued start runs calls it off: the run would
  // otherwise start afterwards with nobody observing its outcome.
  auto wanted = std::make_shared<std::atomic<bool>>(true);
  startWanted_ = wanted;
  // The block holds the clock and the flag but not this object, so it stays valid if the kit is
  // destroyed before it runs.
  pf::dispatch::async(pf::dispatch::globalQueue(pf::dispatch::Priority::Default), [clock, wanted] {
    clock->createAssociations([&wanted] { return wanted->load(); });
  });
}

void VsecNetworkTimeKit::stop() {
  PF_DCHECK_ON_MAIN_THREAD();
  // Before the clock's finish: a queued start that has not yet checked
  // this flag under the clock's lock will not start; one that has is
  // finished below.
  if (startWanted_) startWanted_->store(false);
  startWanted_.reset();
  auto& center = pf::NotificationCenter::defaultCenter();
  center.removeObserver(this, kVOVNotificationTimeSyncSuccess, nullptr);
  center.removeObserver(this, kVOVNotificationTimeSyncFailed, nullptr);
  VOVNetworkClock::sharedVOVNetworkClock()->finishAssociations();
  isLoading_ = false;
}

pf::Value VsecNetworkTimeKit::historyTimeOffset() const {
  return pf::UserDefaults::standard().objectForKey(kVOVNetworkTimeOffsetKey);
}

void VsecNetworkTimeKit::didReceiveNofitication(const pf::Notification& n) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (n.name == kVOVNotificationTimeSyncSuccess) {
    pf::Value offset = n.userInfo.get(kVOVNotificationKeyTimeOffset);
    timeOffset_ = offset;
    auto& defaults = pf::UserDefaults::standard();
    defaults.setObject(kVOVNetworkTimeOffsetKey, offset);
    defaults.synchronize();
    isLoading_ = false;
    if (completionBlock_) completionBlock_(true);
  } else if (n.name == kVOVNotificationTimeSyncFailed) {
    isLoading_ = false;
    if (completionBlock_) completionBlock_(false);
  }
}

}  // namespace vsec
