/*
 * Decides for each event whether to upload it, store it or drop it. YWStatReportEvent counts the
 * event against the session limit and moves to the task queue, where YWStatReportEventByStrategy
 * weighs the configuration, the real-time flag and one reading of the network flags. The outcome
 * goes to the dispatcher or the store, whose completions may start further uploads or store an
 * event that failed to send.
 */
#include "analytics/YWStatReport.h"

#include <utility>

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatDispatcher.h"
#include "analytics/YWStatEvent.h"
#include "analytics/YWStatReachability.h"
#include "analytics/YWStatRuntime.h"
#include "analytics/YWStatStore.h"
#include "analytics/internal/Log.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/UserDefaults.h"

namespace analytics {
namespace {

// Values that name the device, the person or their network.
constexpr const char* kMaskedKeys[] = {"ui", "mc",  "ifa", "ifv", "cui", "mid",
                                       "im", "acc", "gid", "errkv"};

// Runs the period check of strategy 5, after the event's store was queued.
void checkPeriod(YWStatRuntime& runtime) {
  const double seconds = pf::Clock::now();
  const auto now = static_cast<std::uint32_t>(seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0);
  pf::UserDefaults& defaults = pf::UserDefaults::standard();
  const std::int64_t last = defaults.integerForKey(kYWStatDataSentTsKey);
  // With no stamp yet, the first check only starts the period and uploads nothing.
  if (last == 0) {
    defaults.setInteger(kYWStatDataSentTsKey, now);
    defaults.synchronize();
    return;
  }
  const std::int64_t period = static_cast<std::int64_t>(runtime.config().sendPeriodMinutes()) * 60;
  // With a period of 90 minutes, 5400 seconds, and a stamp of 1000, a check at 6399 does nothing
  // and one at 6400 uploads. The new stamp records when the upload was asked for, not whether it
  // succeeded.
  if (static_cast<std::int64_t>(now) - last >= period) {
    runtime.store().sendCachedEvents(-1);
    defaults.setInteger(kYWStatDataSentTsKey, now);
    defaults.synchronize();
  }
}

}  // namespace

std::string YWStatMaskedEventText(const std::string& json) {
  pf::Value event = pf::JSONSerialization::read(json);
  // Text that does not parse to a dictionary cannot be masked key by key, so it is hidden whole;
  // empty text stays empty.
  if (!event.isDictionary()) return json.empty() ? json : "***";
  for (const char* key : kMaskedKeys) {
    if (event.has(key)) event.set(key, pf::Value("***"));
  }
  const pf::Value env = event.get("ev");
  if (env.isDictionary() && env.has("wf")) env.set("wf", pf::Value("***"));
  return pf::JSONSerialization::write(event);
}

void YWStatReportEvent(std::shared_ptr<YWStatEvent> event) {
  if (!event) {
    internal::debugLog("[WARN]NULL event to report.");
    return;
  }
  YWStatRuntime& runtime = YWStatRuntime::current();
  // The event is counted here, before the strategy is known, so one that is later dropped still
  // uses up part of the session's limit.
  if (!runtime.countSessionReport(runtime.config().maxSessionStatReportCount())) return;
  // Capturing the runtime by reference relies on YWStatRuntime::reset keeping replaced runtimes
  // allocated.
  pf::dispatch::async(runtime.taskQueue(), [&runtime, event = std::move(event)]() mutable {
    YWStatReportEventByStrategy(runtime, std::move(event));
  });
}

void YWStatReportEventByStrategy(YWStatRuntime& runtime, std::shared_ptr<YWStatEvent> event) {
  YWStatConfig& config = runtime.config();
  if (!config.statEnable() || !event) return;
  if (internal::debugLogging()) {
    internal::debugLogf("Report event :%s", YWStatMaskedEventText(event->toJsonString(false)).c_str());
  }
  std::int32_t strategy = config.reportStrategy();
  // Set before the network tests, so under strategy 7 a real-time event is stored when there is no
  // network instead of being dropped.
  if (event->isRealTime) strategy = 1;

  // One read of the flags answers both questions.
  bool reachable = false;
  bool wifi = false;
  // If no target can be made, both answers stay false and the event is treated as having no
  // network.
  if (std::shared_ptr<YWStatReachability> reachability =
          YWStatReachability::reachabilityForInternetConnection()) {
    const std::uint32_t flags = reachability->reachabilityFlags();
    reachable = reachability->isReachableWithFlags(flags);
    wifi = reachable && (flags & pf::net::kReachabilityFlagIsWWAN) == 0;
  }
  YWStatStore& store = runtime.store();
  // Has to precede the general test below, which would otherwise store a strategy 7 event when
  // nothing is reachable.
  if (strategy == 7 && !wifi) {
    internal::debugLog("Disard event since no active wifi network.");
    return;
  }
  if (!reachable) {
    internal::debugLog("Store event since no active network.");
    store.storeEvent(std::move(event), [] {});
    return;
  }
  if (strategy != 7 && config.smartReporting() && wifi) strategy = 1;

  switch (strategy) {
    case 1:
      YWStatSendEventNow(runtime, std::move(event), -1);
      break;
    case 2:
      // The check waits for the store's completion so that the count it reads can include this
      // event.
      store.storeEvent(std::move(event), [&runtime] { YWStatCheckBatchSend(runtime); });
      break;
    case 3:
    case 6:
      store.storeEvent(std::move(event), [] {});
      break;
    case 4:
      if (wifi) {
        YWStatSendEventNow(runtime, std::move(event), -1);
      } else {
        store.storeEvent(std::move(event), [] {});
      }
      break;
    case 5:
      store.storeEvent(std::move(event), [] {});
      checkPeriod(runtime);
      break;
    case 7:
      // Never stored: dropped after the attempt, whatever came of it.
      runtime.dispatcher().sendEvent(event, [](bool) {});
      break;
    default:
      internal::debugLogf("Not supported report strategy:%d", strategy);
      break;
  }
}

void YWStatSendEventNow(YWStatRuntime& runtime, std::shared_ptr<YWStatEvent> event,
                        std::int32_t count) {
  YWStatStore& store = runtime.store();
  // When events are already waiting, count is not used: the new event joins them and the store is
  // asked for all of them.
  if (store.storedEventCount() > 0) {
    // Stored first, so that the older events go out ahead of it.
    store.storeEvent(std::move(event), [&store] { store.sendCachedEvents(-1); });
    return;
  }
  // The completion keeps its own reference to the event, because a failed upload has to hand it to
  // the store.
  runtime.dispatcher().sendEvent(event, [&store, event, count](bool sent) {
    if (sent) {
      store.sendCachedEvents(count);
    } else {
      store.storeEvent(event, [] {});
    }
  });
}

void YWStatCheckBatchSend(YWStatRuntime& runtime) {
  YWStatStore& store = runtime.store();
  const std::uint32_t stored = store.storedEventCount();
  const std::uint32_t batch = runtime.config().minBatchReportCount();
  // With a batch of 30, 29 stored events only log the count, while 45 ask for 30 and leave the
  // rest for a later check.
  if (stored >= batch) {
    store.sendCachedEvents(static_cast<std::int32_t>(batch));
  } else {
    internal::debugLogf("Stored event count:%d", static_cast<int>(stored));
  }
}

}  // namespace analytics
