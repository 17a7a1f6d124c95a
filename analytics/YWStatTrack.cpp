// The facade's one-shot reports: custom events, errors, exceptions, monitor
// statistics, game users, the IM number and the account.
#include <utility>

#include "analytics/YWStat.h"
#include "analytics/YWStatConfig.h"
#include "analytics/YWStatEnvEvents.h"
#include "analytics/YWStatEvents.h"
#include "analytics/YWStatHelper.h"
#include "analytics/YWStatRuntime.h"
#include "analytics/YWStatSession.h"
#include "analytics/internal/FacadeOps.h"
#include "analytics/internal/Log.h"

namespace analytics {
namespace {

// The tests every full form makes before its arguments': the enable switch
// (off before init and after a kill), then statEnable.
bool mayReport(YWStatRuntime& runtime) {
  // The && stops at a closed enable switch, so statEnable is not consulted then.
  return runtime.helper().checkYWStatEnable() && runtime.config().statEnable();
}

// Fills the event's common fields: the session (checked without the idle
// test), the key and the real-time flag.
void stamp(YWStatRuntime& runtime, YWStatEvent& event, const Text& appkey, bool isRealTime) {
  // The session check returns the id to use, so the event carries whatever session is in force
  // once the check is done.
  event.sid = YWStatCheckSessionForKey(runtime, false, appkey);
  event.appkey = appkey;
  event.isRealTime = isRealTime;
}

// Shared body of the plain and the key-value custom events. `keyValue` picks the id test, the log
// text and the one payload field that gets filled; the public forms pass an empty value for the
// payload that is not used.
void trackCustom(YWStatRuntime& runtime, const Text& eventId, const pf::Value& args,
                 const pf::Value& props, bool keyValue, const Text& appkey, bool isRealTime) {
  if (!mayReport(runtime)) return;
  // The two forms differ on the empty text: the key-value form refuses both nil and "", while the
  // plain form refuses only nil, so an event with the id "" goes through.
  if (keyValue ? (!eventId || eventId->empty()) : !eventId) {
    internal::debugLog(keyValue ? "[ERROR]Failed to trace nil/empty event_id."
                                : "[ERROR]Failed to trace nil event_id.");
    return;
  }
  // Asked for before the custom event is built, and with no key and no real-time flag, whatever
  // the caller gave for its own event.
  YWStatReportAdditionEvent(runtime, false, std::nullopt, false);
  auto event = std::make_shared<YWStatCustomEvent>();
  event->eventID = eventId;
  if (keyValue) {
    event->kvs = props;
  } else {
    event->args = args;
  }
  // A one-shot event has no begin time to measure from.
  event->duration = 0;
  stamp(runtime, *event, appkey, isRealTime);
  // The move gives up the local pointer, so every field has to be filled before this call.
  YWStatSubmitEvent(runtime, std::move(event));
}

}  // namespace

// Works on the runtime it is handed instead of looking up the current one, so a caller bound to
// another runtime reports there. Unlike a custom event, an error does not ask for the addition
// event first.
void internal::trackError(YWStatRuntime& runtime, const Text& error, const Text& appkey,
                          bool isRealTime) {
  if (!mayReport(runtime)) return;
  // The nil test has to come first: reading through an empty optional is undefined.
  if (!error || error->empty()) {
    internal::debugLog("[ERROR]Failed to trace nil/empty error.");
    return;
  }
  auto event = std::make_shared<YWStatErrorEvent>();
  event->error = error;
  // Plain errors and exceptions share one event type; `attr` tells them apart, 0 here and 1 in
  // trackException.
  event->attr = 0;
  stamp(runtime, *event, appkey, isRealTime);
  YWStatSubmitEvent(runtime, std::move(event));
}

// Sets the common fields by hand instead of calling stamp, because stamp would check the session
// and use its id. The record is only read during the call, since its texts are built into the
// event's own string.
void internal::trackException(YWStatRuntime& runtime, const pf::ExceptionRecord* exception,
                              const Text& appkey, bool isRealTime) {
  if (!mayReport(runtime)) return;
  if (!exception) {
    internal::debugLog("[ERROR]Failed to trace nil exception.");
    return;
  }
  pf::Value symbols = pf::Value::array();
  for (const std::string& symbol : exception->callStackSymbols) symbols.push(pf::Value(symbol));
  auto event = std::make_shared<YWStatErrorEvent>();
  // One text holds both parts: the description, a line break, then the symbol array as rendered by
  // description(). An exception without symbols still gets the line break and the rendering of an
  // empty array.
  event->error = exception->description() + "\n" + symbols.description();
  event->attr = 1;
  // An id of its own, which the session does not take over.
  event->sid = YWStatNewSessionId(runtime);
  event->appkey = appkey;
  event->isRealTime = isRealTime;
  YWStatSubmitEvent(runtime, std::move(event));
}

void YWStat::trackCustomEvent(const Text& eventId, const pf::Value& args) {
  trackCustomEvent(eventId, args, std::nullopt, false);
}

void YWStat::trackCustomEvent(const Text& eventId, const pf::Value& args, const Text& appkey,
                              bool isRealTime) {
  // The empty value stands in for `props`, which trackCustom does not read when `keyValue` is
  // false.
  trackCustom(YWStatRuntime::current(), eventId, args, pf::Value(), false, appkey, isRealTime);
}

void YWStat::trackCustomKeyValueEvent(const Text& eventId, const pf::Value& props) {
  trackCustomKeyValueEvent(eventId, props, std::nullopt, false);
}

void YWStat::trackCustomKeyValueEvent(const Text& eventId, const pf::Value& props,
                                      const Text& appkey, bool isRealTime) {
  // Here `args` is the unused payload, and `true` also turns on the refusal of an empty id.
  trackCustom(YWStatRuntime::current(), eventId, pf::Value(), props, true, appkey, isRealTime);
}

void YWStat::trackError(const Text& error) { trackError(error, std::nullopt, false); }

void YWStat::trackError(const Text& error, const Text& appkey, bool isRealTime) {
  // The current runtime is looked up on each call, and from here on the report stays with that
  // one.
  internal::trackError(YWStatRuntime::current(), error, appkey, isRealTime);
}

void YWStat::trackException(const pf::ExceptionRecord* exception) {
  trackException(exception, std::nullopt, false);
}

void YWStat::trackException(const pf::ExceptionRecord* exception, const Text& appkey,
                            bool isRealTime) {
  internal::trackException(YWStatRuntime::current(), exception, appkey, isRealTime);
}

void YWStat::reportAppMonitorStat(std::shared_ptr<YWStatAppMonitorStat> stat) {
  reportAppMonitorStat(std::move(stat), std::nullopt, false);
}

void YWStat::reportAppMonitorStat(std::shared_ptr<YWStatAppMonitorStat> stat, const Text& appkey,
                                  bool isRealTime) {
  YWStatRuntime& runtime = YWStatRuntime::current();
  if (!mayReport(runtime)) return;
  // `stat` is tested first because the interface name is read through it.
  if (!stat || !stat->interface) {
    internal::debugLog(
        "[ERROR]Invalid arguments for reportAppMonitorStat:NULL stat object or null interface name "
        "in stat object.");
    return;
  }
  auto event = std::make_shared<YWStatMonitorStatEvent>();
  // The event takes a share of the caller's object, not a copy: a caller that keeps its own
  // pointer still refers to the object the event carries.
  event->stat = std::move(stat);
  stamp(runtime, *event, appkey, isRealTime);
  YWStatSubmitEvent(runtime, std::move(event));
}

void YWStat::trackGameUser(const Text& uid, const Text& world, const Text& level) {
  trackGameUser(uid, world, level, std::nullopt, false);
}

void YWStat::trackGameUser(const Text& uid, const Text& world, const Text& level,
                           const Text& appkey, bool isRealTime) {
  YWStatRuntime& runtime = YWStatRuntime::current();
  if (!mayReport(runtime)) return;
  // Only a nil uid is refused. An empty uid, and a nil world or level, are passed on as given.
  if (!uid) {
    internal::debugLog("[ERROR]Invalid arguments for trackGameUser: null uid.");
    return;
  }
  auto event = std::make_shared<YWStatGameUserEvent>();
  stamp(runtime, *event, appkey, isRealTime);
  event->uid = uid;
  event->world = world;
  event->level = level;
  YWStatSubmitEvent(runtime, std::move(event));
}

void YWStat::reportIM(const Text& im) { reportIM(im, std::nullopt, false); }

void YWStat::reportIM(const Text& im, const Text& appkey, bool isRealTime) {
  YWStatRuntime& runtime = YWStatRuntime::current();
  if (!mayReport(runtime)) return;
  // Stored before the report is asked for, so the configuration already holds the new value by
  // then. A nil `im` is not refused here; it is handed to setIm like any other.
  runtime.config().setIm(im);
  // The returned id is dropped; the call is made for its effect on the session.
  YWStatCheckSessionForKey(runtime, false, appkey);
  // Passes true where trackCustom passes false, and hands on the caller's key and real-time flag.
  YWStatReportAdditionEvent(runtime, true, appkey, isRealTime);
}

void YWStat::reportAccount(const Text& account, std::uint32_t type, const Text& ext) {
  reportAccount(account, type, ext, std::nullopt, false);
}

void YWStat::reportAccount(const Text& account, std::uint32_t type, const Text& ext,
                           const Text& appkey, bool isRealTime) {
  YWStatRuntime& runtime = YWStatRuntime::current();
  if (!mayReport(runtime)) return;
  // Only the low eight bits of `type` are kept, read as a signed number: 1 stays 1, 200 becomes
  // -56.
  runtime.config().setAccountFields(account, static_cast<std::int8_t>(type), ext);
  YWStatCheckSessionForKey(runtime, false, appkey);
  YWStatReportAccountEvent(runtime, appkey, isRealTime);
}

}  // namespace analytics
