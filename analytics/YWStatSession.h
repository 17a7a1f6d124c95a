// The facade's sessions and the hand-over of events to the report path.
//
// Every event carries the current session id. A check begins a new session
// when there is none yet, on the first check at or after the next local
// midnight, or (with the idle test) when the application was idle for
// sessionTimeoutSecs or more since the last check of any kind; a session's
// begin reports a session-environment event, then the addition event (the
// IM number, when set). Each check and its session's begin are one step
// under the runtime's session lock.
//
// Ids come from a generator of the runtime seeded once from the system's
// random source: from 1 to 2^31 - 1, never the id in force. Every new id
// restarts the session's report count and computes the next midnight.
// They are deliberately not taken from the C library's generator reseeded
// with the current second: that gives every session begun within one second
// (two processes started together, a session restarted at once) the same
// id, and its 0, which means "no session yet", would be drawn again for the
// rest of that second. So the session tests hold the opposite of that
// scheme: an id is never 0 and never repeats the one in force.
//
// Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "analytics/YWStatTypes.h"
#include "platform/foundation/Value.h"

namespace analytics {

class YWStatEvent;
class YWStatRuntime;

// The current session id, beginning a session first when the rules say so.
// The key and the real-time flag go only to the events of a session begun
// here.
std::uint32_t YWStatCheckSession(YWStatRuntime& runtime, bool idleTest, const Text& appkey,
                                 bool isRealTime);
std::uint32_t YWStatCheckSessionForKey(YWStatRuntime& runtime, bool idleTest, const Text& appkey);
// A new id, with the effects of every new id; it becomes the current one
// only where the caller makes it so.
std::uint32_t YWStatNewSessionId(YWStatRuntime& runtime);
// The current id, as it stands (no check).
std::uint32_t YWStatCurrentSessionId(YWStatRuntime& runtime);
// With statEnable on: once per process unless forced, reports the IM number
// (when set) with the current id.
void YWStatReportAdditionEvent(YWStatRuntime& runtime, bool force, const Text& appkey,
                               bool isRealTime);
// With statEnable on and an account set: reports it with the current id.
void YWStatReportAccountEvent(YWStatRuntime& runtime, const Text& appkey, bool isRealTime);

// Whether the SDK is started (its shared instance made); when not, writes
// "[WARN]YWStat's init method is NOT invoked." whatever debugEnable says.
bool YWStatWarnNotStarted(YWStatRuntime& runtime);
// The one way every event of the facade enters the report path: once
// started, the pre-start list first (in order), then the event; before,
// the event waits in the list (the 129th and later are dropped).
void YWStatSubmitEvent(YWStatRuntime& runtime, std::shared_ptr<YWStatEvent> event);
void YWStatCacheEventBeforeStart(YWStatRuntime& runtime, std::shared_ptr<YWStatEvent> event);
inline constexpr std::size_t kYWStatPreStartLimit = 128;

// The custom-event timing keys: the id, "[" and each argument's text; the
// id, "{" and each key's and value's text, keys in sorted order so that
// equal dictionaries share one key.
std::string YWStatTimingKeyForArgs(const std::string& eventId, const pf::Value& args);
std::string YWStatTimingKeyForProps(const std::string& eventId, const pf::Value& props);

}  // namespace analytics
