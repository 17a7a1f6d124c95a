// The report step: every event the tracking operations build enters here.
// YWStatReportEvent enforces the per-session limit and queues the decision
// on the task queue "DizizidAnalysis"; the decision follows the report
// strategy, the event's real-time flag and the network:
//
//   1 send now; 2 store, then the batch check; 3 and 6 store; 4 send now on
//   Wi-Fi, else store; 5 store, then the period check; 7 upload on Wi-Fi
//   only, never stored (dropped without Wi-Fi, and after the attempt);
//   anything else is dropped. A real-time event is handled as 1; without a
//   network every strategy but 7 stores; smart reporting on Wi-Fi sends now.
//
// Completions run where their work runs: storing on "StatStore", uploads on
// "HttpDispatcher".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace analytics {

class YWStatEvent;
class YWStatRuntime;

// Standard user defaults: seconds since 1970 of the last periodic upload.
inline constexpr const char* kYWStatDataSentTsKey = "YWStat_SDK_DATA_SENT_TS";

// The entry of the pipeline (any thread).
void YWStatReportEvent(std::shared_ptr<YWStatEvent> event);
// The decision (on the task queue).
void YWStatReportEventByStrategy(YWStatRuntime& runtime, std::shared_ptr<YWStatEvent> event);
// Sends the event at once (stored events first, when there are any); after
// a successful upload asks the store for `count` stored events (-1: all). A
// failed upload stores the event.
void YWStatSendEventNow(YWStatRuntime& runtime, std::shared_ptr<YWStatEvent> event,
                        std::int32_t count);
// Uploads minBatchReportCount stored events when that many wait.
void YWStatCheckBatchSend(YWStatRuntime& runtime);

// The event text as the debug log shows it: the identifiers, the account,
// the IM number and the Wi-Fi names replaced by "***".
std::string YWStatMaskedEventText(const std::string& json);

}  // namespace analytics
