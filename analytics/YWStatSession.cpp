/*
 * Decides when a session ends and the next begins, and passes events on to the report path. A
 * check compares the clock with the last activity and the next midnight, stores a new id, then
 * submits the session's opening events, which read that id back from the facade state. The session
 * mutex covers this whole sequence and is locked again further down, so it has to be recursive.
 * Events submitted before the start wait in a bounded list under a separate mutex, and the first
 * submission after the start empties it.
 */
#include "analytics/YWStatSession.h"

#include <algorithm>
#include <ctime>
#include <utility>
#include <vector>

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatEnvEvents.h"
#include "analytics/YWStatEvents.h"
#include "analytics/YWStatReport.h"
#include "analytics/YWStatRuntime.h"
#include "analytics/YWStatStore.h"
#include "analytics/internal/FacadeState.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

namespace analytics {
namespace {

// A clock before 1970 gives 0. The step through 64 bits makes seconds beyond 2^32 wrap, where a
// direct conversion from double would be undefined.
std::uint32_t nowSeconds() {
  const double now = pf::Clock::now();
  return now > 0 ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(now)) : 0;
}

// The work of a session's begin, inside the check that begins it.
void startSession(YWStatRuntime& runtime, internal::FacadeState& state, const Text& appkey,
                  bool isRealTime) PF_REQUIRES(state.sessionMutex) {
  if (state.sessionId != 0 && runtime.config().reportStrategy() == 3) {
    runtime.store().sendCachedEvents(-1);
  }
  // The id is read from the state, so the caller must store the new one before calling
  // startSession.
  auto env = std::make_shared<YWStatSessionEnv>();
  env->sid = state.sessionId;
  env->appkey = appkey;
  env->isRealTime = isRealTime;
  YWStatSubmitEvent(runtime, std::move(env));
  // Forced, because additionReported stays set from an earlier session and would otherwise
  // suppress the event.
  YWStatReportAdditionEvent(runtime, true, appkey, false);
}

// Draws the id and moves the session's other limits with it, but leaves storing the id to the
// caller.
std::uint32_t newSessionId(YWStatRuntime& runtime, internal::FacadeState& state)
    PF_REQUIRES(state.sessionMutex) {
  runtime.resetSessionReportCount();
  const double seconds = pf::Clock::now();
  const auto t = static_cast<std::int64_t>(seconds);
  std::time_t secs = static_cast<std::time_t>(t);
  std::tm local{};
  localtime_r(&secs, &local);
  // Takes the local time of day off and adds one day: at 15:30:20 that is t - 55820 + 86400, or
  // 30580 seconds ahead.
  state.nextMidnight = t - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) + 86400;
  if (!state.idGeneratorSeeded) {
    const pf::Data seed = pf::crypto::randomBytes(8);
    std::uint64_t value = 0;
    // Folds the bytes in with the first one highest, so that all 64 bits of the seed are random.
    for (std::uint8_t b : seed) value = (value << 8) | b;
    state.idGenerator.seed(value);
    state.idGeneratorSeeded = true;
  }
  std::uniform_int_distribution<std::uint32_t> ids(1, 0x7FFFFFFF);
  std::uint32_t id = 0;
  // The range already excludes 0, so only a repeat of the current id causes another draw.
  do {
    id = ids(state.idGenerator);
  } while (id == state.sessionId);
  return id;
}

}  // namespace

std::uint32_t YWStatCheckSession(YWStatRuntime& runtime, bool idleTest, const Text& appkey,
                                 bool isRealTime) {
  internal::FacadeState& state = runtime.facade();
  const std::uint32_t now = nowSeconds();
  pf::RecursiveMutexLock lock(state.sessionMutex);
  if (idleTest) {
    // Unsigned: a clock set back wraps to a long idleness.
    const std::uint32_t idle = now - state.lastActivity;
    // With lastActivity 1000 and now 990, idle is 4294967286, which passes the timeout and begins
    // a session.
    if (idle >= runtime.config().sessionTimeoutSecs()) {
      state.sessionId = newSessionId(runtime, state);
      startSession(runtime, state, appkey, isRealTime);
    }
  }
  // Applies without the idle test too. A session begun just above has already moved nextMidnight
  // ahead, so one check does not normally begin two.
  if (static_cast<std::int64_t>(now) >= state.nextMidnight) {
    state.sessionId = newSessionId(runtime, state);
    startSession(runtime, state, appkey, isRealTime);
  }
  // Updated by every check, with or without the idle test, so any check postpones the idle
  // timeout.
  state.lastActivity = now;
  // Id 0 means that no session exists yet; this catches a first check that neither rule above has
  // answered.
  if (state.sessionId == 0) {
    pf::log("session == 0");
    state.sessionId = newSessionId(runtime, state);
    startSession(runtime, state, appkey, isRealTime);
  }
  return state.sessionId;
}

std::uint32_t YWStatCheckSessionForKey(YWStatRuntime& runtime, bool idleTest, const Text& appkey) {
  return YWStatCheckSession(runtime, idleTest, appkey, false);
}

std::uint32_t YWStatNewSessionId(YWStatRuntime& runtime) {
  internal::FacadeState& state = runtime.facade();
  pf::RecursiveMutexLock lock(state.sessionMutex);
  return newSessionId(runtime, state);
}

std::uint32_t YWStatCurrentSessionId(YWStatRuntime& runtime) {
  internal::FacadeState& state = runtime.facade();
  pf::RecursiveMutexLock lock(state.sessionMutex);
  return state.sessionId;
}

void YWStatReportAdditionEvent(YWStatRuntime& runtime, bool force, const Text& appkey,
                               bool isRealTime) {
  YWStatConfig& config = runtime.config();
  if (!config.statEnable()) return;
  internal::FacadeState& state = runtime.facade();
  pf::RecursiveMutexLock lock(state.sessionMutex);
  // Test and set happen under one lock, so two threads cannot both make the unforced report. The
  // flag is set even when there is no number to send.
  if (!force && state.additionReported) return;
  state.additionReported = true;
  if (!config.im()) return;
  auto event = std::make_shared<YWStatAdditionEvent>();
  event->sid = state.sessionId;
  event->appkey = appkey;
  event->isRealTime = isRealTime;
  YWStatSubmitEvent(runtime, std::move(event));
}

void YWStatReportAccountEvent(YWStatRuntime& runtime, const Text& appkey, bool isRealTime) {
  YWStatConfig& config = runtime.config();
  if (!config.statEnable() || !config.account()) return;
  auto event = std::make_shared<YWStatAccountEvent>();
  event->sid = YWStatCurrentSessionId(runtime);
  event->appkey = appkey;
  event->isRealTime = isRealTime;
  YWStatSubmitEvent(runtime, std::move(event));
}

bool YWStatWarnNotStarted(YWStatRuntime& runtime) {
  if (runtime.facade().started.load()) return true;
  pf::log("[WARN]YWStat's init method is NOT invoked.");
  return false;
}

// Takes over the event. The early list is emptied under its mutex, so a second thread submitting
// meanwhile waits there and its own event follows the early ones.
void YWStatSubmitEvent(YWStatRuntime& runtime, std::shared_ptr<YWStatEvent> event) {
  if (!YWStatWarnNotStarted(runtime)) {
    YWStatCacheEventBeforeStart(runtime, std::move(event));
    return;
  }
  internal::FacadeState& state = runtime.facade();
  {
    pf::MutexLock lock(state.preStartMutex);
    for (std::shared_ptr<YWStatEvent>& early : state.preStartEvents) YWStatReportEvent(std::move(early));
    state.preStartEvents.clear();
  }
  YWStatReportEvent(std::move(event));
}

void YWStatCacheEventBeforeStart(YWStatRuntime& runtime, std::shared_ptr<YWStatEvent> event) {
  internal::FacadeState& state = runtime.facade();
  pf::MutexLock lock(state.preStartMutex);
  // A full list keeps its earliest events and drops the new one with a log line.
  if (state.preStartEvents.size() < kYWStatPreStartLimit) {
    state.preStartEvents.push_back(std::move(event));
  } else {
    pf::log("[ERROR]Too many cached sending events befor YWStat started.");
  }
}

// The bracket keeps these keys apart from those built from properties: id "pay" with arguments
// described as 1 and 2 gives "pay[12".
std::string YWStatTimingKeyForArgs(const std::string& eventId, const pf::Value& args) {
  std::string key = eventId + "[";
  for (std::size_t i = 0; i < args.count(); ++i) key += args.at(i).description();
  return key;
}

std::string YWStatTimingKeyForProps(const std::string& eventId, const pf::Value& props) {
  std::string key = eventId + "{";
  std::vector<std::string> keys = props.keys();
  // Byte order of UTF-8 is code-point order.
  std::sort(keys.begin(), keys.end());
  for (const std::string& name : keys) {
    key += name;
    const pf::Value value = props.get(name);
    // A nil value adds only its name. For values described as 1 and 2, {b: 2, a: 1} gives
    // "id{a1b2".
    if (!value.isNil()) key += value.description();
  }
  return key;
}

}  // namespace analytics
