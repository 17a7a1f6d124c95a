// What the exchange tests share: a delegate that waits for the outcome, the
// environment record's identity, and request packages of both commands.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "Zod/ZodModelBase.h"
#include "Zod/protocol/ZodExpObj.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodNetRequestDelegate.h"
#include "Zod/protocol/ZodProtocolDataRegister.h"
#include "Zod/protocol/ZodRequestPackage.h"
#include "Zod/protocol/ZodResponsePackage.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "platform/foundation/Settings.h"
#include "sim/zodcollect/ZodCollector.h"

namespace zod::testing {

// Records the one outcome of a send; waits for it on real time (a guard).
class RecordingDelegate : public ZodNetRequestDelegate {
 public:
  // Outcomes are counted rather than flagged, so a second call for the same send shows up as 2.
  // The count and the objects change under one lock, so a woken waiter finds them together.
  void finishWithResponse(const std::shared_ptr<ZodResponsePackage>& response,
                          const std::shared_ptr<ZodRequestPackage>& reqPkg) override {
    std::lock_guard lock(mutex_);
    ++finished_;
    response_ = response;
    reqPkg_ = reqPkg;
    cv_.notify_all();
  }
  // Mirrors the success path but keeps the error. The separate counter lets a test tell which of
  // the two outcomes came.
  void failWithResponse(const pf::ErrorPtr& error, const std::shared_ptr<ZodRequestPackage>& reqPkg) override {
    std::lock_guard lock(mutex_);
    ++failed_;
    error_ = error;
    reqPkg_ = reqPkg;
    cv_.notify_all();
  }
  bool waitForOutcome(std::chrono::seconds guard = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    // The predicate looks at the counters, so an outcome that arrived before the wait returns at
    // once and a spurious wakeup does not end it. The result is false if the guard time runs out
    // first. It returns on the first outcome and does not wait to see whether another follows.
    return cv_.wait_for(lock, guard, [&] { return finished_ + failed_ > 0; });
  }
  int finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  int failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  // Returns a copy of the pointer taken under the lock, so the response stays alive for the caller
  // after the lock is released. The other pointer getters work the same way.
  std::shared_ptr<ZodResponsePackage> response() const {
    std::lock_guard lock(mutex_);
    return response_;
  }
  pf::ErrorPtr error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }
  std::shared_ptr<ZodRequestPackage> reqPkg() const {
    std::lock_guard lock(mutex_);
    return reqPkg_;
  }

 private:
  // Mutable so that the const getters can lock it too.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int finished_ = 0;
  int failed_ = 0;
  std::shared_ptr<ZodResponsePackage> response_;
  pf::ErrorPtr error_;
  std::shared_ptr<ZodRequestPackage> reqPkg_;
};

// The identity every request carries in its headers and its header struct.
inline void setIdentity() {
  // Writes to the one default model that the package builders below also read, so it must run
  // before a package is built if these values are to be used.
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  model.setAppId(std::string("app-42"));
  model.setAppVersion(std::string("3.1.4"));
  model.setBundleId(std::string("com.brenoxa.ordering"));
}

// The strategy body class the crash module registers for command 510.
inline void registerStrategyReply() {
  ZodProtocolDataRegister::sharedInstance().registResponseObjectType(
      ZodResponseObjectType::of<ZodLocalStrategy>("ZodLocalStrategy"), 510);
}

// The remaining fields are fixed, so two records differ only in the type and reason passed in.
inline std::shared_ptr<ZodExpObj> exceptionRecord(const std::string& type, const std::string& reason) {
  auto exp = ZodExpObj::make();
  exp->crashType = std::string("100");
  exp->exceptionType = type;
  exp->causedBy = reason;
  exp->cashTime = 1'800'000'000'000;
  return exp;
}

// Command 630 with `records`.
inline std::shared_ptr<ZodRequestPackage> crashPackage(std::vector<std::shared_ptr<ZodExpObj>> records) {
  auto body = std::make_shared<ZodExceptionUploadPackage>();
  // The list was taken by value, so it can be moved into the body without another round of
  // reference counting.
  body->list = std::move(records);
  return ZodRequestPackage::initWithData(ZodModelBase::getDefualtAnaModel(), 630, body);
}

// Command 640 with two launches.
inline std::shared_ptr<ZodRequestPackage> launchPackage() {
  auto body = std::make_shared<ZodUserInfoPackage>();
  body->deviceId = "device-1";
  body->proceName = "brenoxa";
  body->type = 1;
  // Makes the two launches distinguishable: the first has start type 1 and is a cold start, the
  // second has start type 2, is not cold, and starts one unit later.
  for (int i = 0; i < 2; ++i) {
    auto s = std::make_shared<ZodSummaryInfo>();
    s->startTime = 1'800'000'000'000 + i;
    s->startType = 1 + i;
    s->userid = std::string("user-7");
    s->coldStart = i == 0;
    body->summaryInfos.push_back(s);
  }
  return ZodRequestPackage::initWithData(ZodModelBase::getDefualtAnaModel(), 640, body);
}

// Takes both keys from the same settings that supply a default ZodLocalStrategy with its encKey
// and encPubKey, so the collector and a client on default values agree on them.
inline sim::ZodCollector::Options collectorOptions(sim::IdentityPtr identity = nullptr) {
  sim::ZodCollector::Options o;
  o.identity = std::move(identity);
  o.requestKey = pf::Settings::string("ZodRequestKey");
  o.responseKey = pf::Settings::string("ZodResponseKey");
  return o;
}

}  // namespace zod::testing
