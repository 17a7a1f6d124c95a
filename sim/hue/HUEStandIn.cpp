/*
 * Imitates the SDK's operations from scripted answers. The operations that reply go through
 * answer(), which records the call and picks the Answer under the mutex, then replies from a
 * global queue. Callbacks run without the mutex held, so they may call back into this object.
 */
#include "sim/hue/HUEStandIn.h"

#include "platform/foundation/Dispatch.h"

namespace sim {

HUEStandIn& HUEStandIn::shared() {
  // Never deleted, so threads still running at process exit cannot meet a destroyed object.
  static HUEStandIn* shared = new HUEStandIn();
  return *shared;
}

void HUEStandIn::setAnswer(const std::string& operation, Answer answer) {
  pf::MutexLock lock(mutex_);
  // Replaces an existing entry, which keeps one answer per operation.
  for (auto& entry : answers_) {
    if (entry.first == operation) {
      entry.second = std::move(answer);
      return;
    }
  }
  answers_.emplace_back(operation, std::move(answer));
}

void HUEStandIn::setIsCode(std::function<bool(const std::string&)> isCode) {
  pf::MutexLock lock(mutex_);
  isCode_ = std::move(isCode);
}

void HUEStandIn::setInitFinishes(bool finishes) {
  pf::MutexLock lock(mutex_);
  initFinishes_ = finishes;
}

void HUEStandIn::reset() {
  pf::MutexLock lock(mutex_);
  // Replies already queued hold their own copy of the answer and still arrive after a reset.
  answers_.clear();
  isCode_ = nullptr;
  initFinishes_ = true;
  calls_.clear();
}

std::vector<HUEStandIn::Call> HUEStandIn::calls() const {
  pf::MutexLock lock(mutex_);
  return calls_;
}

void HUEStandIn::initSDK(std::function<void()> done) {
  bool finishes;
  {
    pf::MutexLock lock(mutex_);
    calls_.push_back({"init", {}});
    finishes = initFinishes_;
  }
  // When initialisation is set not to finish, the call is recorded but `done` is dropped, not kept
  // for later.
  if (finishes && done) pf::dispatch::async(pf::dispatch::globalQueue(), std::move(done));
}

void HUEStandIn::auth(const std::string& systemAccount, const std::string& systemNo,
                      const std::string& description, const std::string& businessInfo, Reply reply) {
  answer("auth", {systemAccount, systemNo, description, businessInfo}, std::move(reply));
}

void HUEStandIn::isBound(const std::string& systemAccount, const std::string& systemNo, Reply reply) {
  answer("isBound", {systemAccount, systemNo}, std::move(reply));
}

void HUEStandIn::unbind(const std::string& systemAccount, const std::string& systemNo, Reply reply) {
  answer("unbind", {systemAccount, systemNo}, std::move(reply));
}

bool HUEStandIn::decode(const std::string& text, Reply reply) {
  // Copied out so that the test's function runs unlocked; it may then use this object without
  // deadlock.
  std::function<bool(const std::string&)> isCode;
  {
    pf::MutexLock lock(mutex_);
    isCode = isCode_;
  }
  const bool code = isCode ? isCode(text) : !text.empty();
  if (!code) {
    pf::MutexLock lock(mutex_);
    // Recorded here because answer(), which records the other case, is not reached.
    calls_.push_back({"decode", {text}});
    return false;
  }
  answer("decode", {text}, std::move(reply));
  return true;
}

void HUEStandIn::answer(const std::string& operation, std::vector<std::string> arguments, Reply reply) {
  // Stays at the defaults, status 0 and "success", when no answer was set for the operation.
  Answer a;
  {
    pf::MutexLock lock(mutex_);
    calls_.push_back({operation, std::move(arguments)});
    for (const auto& entry : answers_) {
      if (entry.first == operation) a = entry.second;
    }
  }
  if (!reply) return;
  // Captures copies and not `this`, so a later setAnswer does not change a reply on its way.
  pf::dispatch::async(pf::dispatch::globalQueue(), [a, reply] {
    if (a.noReply) {
      reply(pf::Value(), pf::Error::withMessage("NSURLErrorDomain", -1001, "The request timed out."));
      return;
    }
    pf::Value object = pf::Value::dictionary({{"status", a.status}, {"message", a.message}});
    if (!a.data.isNil()) object.set("data", a.data);
    reply(object, nullptr);
  });
}

}  // namespace sim
