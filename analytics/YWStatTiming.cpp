// Timed page views and custom events: Begin records when a page or an event
// started, End reports one event with the duration in whole seconds (at
// least 1). Each table is bounded by maxParallelTimingEvents and locked on
// itself for its lookup, limit and update; the page table's lock also
// covers the facade's last page, the next view's referrer.
#include <utility>

#include "analytics/YWStat.h"
#include "analytics/YWStatConfig.h"
#include "analytics/YWStatEvents.h"
#include "analytics/YWStatHelper.h"
#include "analytics/YWStatRuntime.h"
#include "analytics/YWStatSession.h"
#include "analytics/internal/FacadeOps.h"
#include "analytics/internal/FacadeState.h"
#include "analytics/internal/Log.h"
#include "platform/foundation/Clock.h"

namespace analytics {
namespace {

// Whole seconds; a clock at or below zero gives 0.
std::uint32_t beginTime() {
  const double now = pf::Clock::now();
  return now > 0 ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(now)) : 0;
}

// The subtraction is signed, so a clock set back gives a negative number, not a huge one. A begin
// of 1000 gives 5 at 1005, 1 at 1000 and also 1 at 990.
std::uint32_t durationSince(std::uint32_t begin) {
  const auto now = static_cast<std::int64_t>(pf::Clock::now());
  const std::int64_t duration = now - static_cast<std::int64_t>(begin);
  return duration < 1 ? 1 : static_cast<std::uint32_t>(duration);
}

bool mayTrack(YWStatRuntime& runtime) {
  return runtime.helper().checkYWStatEnable() && runtime.config().statEnable();
}

// An unset text and an empty one are treated alike, so code after this test may dereference the
// text.
bool isEmpty(const Text& text) { return !text || text->empty(); }

// Shared by both kinds of custom event; `keyValue` chooses how the key is built. customEnd finds
// the entry only when given the same id, values and kind.
void customBegin(YWStatRuntime& runtime, const Text& eventId, const pf::Value& values,
                 bool keyValue, const Text& appkey) {
  if (!mayTrack(runtime)) return;
  if (isEmpty(eventId)) {
    internal::debugLog("[ERROR]Failed to trace nil/empty event_id.");
    return;
  }
  // Runs before the table is locked, and also when the begin is then refused as a duplicate or
  // over the limit.
  YWStatReportAdditionEvent(runtime, false, appkey, false);
  internal::TimingTable& table = runtime.facade().eventTable;
  pf::MutexLock lock(table.mutex);
  // Until a begin has set this, customEnd returns without logging a missing key.
  table.exists = true;
  const std::string key = keyValue ? YWStatTimingKeyForProps(*eventId, values)
                                   : YWStatTimingKeyForArgs(*eventId, values);
  // A duplicate leaves the first time in place: begins at 100 and 105 followed by an end at 110
  // report 10 seconds.
  if (table.begins.count(key) != 0) {
    internal::debugLogf("[ERROR]Duplicate key %s for event_id:%s", key.c_str(), eventId->c_str());
    return;
  }
  // Tested before the entry is added: with a limit of 10 and 10 events running, another begin is
  // refused until one of them ends.
  if (table.begins.size() >= runtime.config().maxParallelTimingEvents()) {
    internal::debugLog("[ERROR]Too many parallel events in memory.");
    return;
  }
  table.begins[key] = beginTime();
}

// Takes the matching begin out of the table and turns it into one event. Lookup and erase happen
// under one hold of the lock, so two threads ending the same event cannot both report it.
void customEnd(YWStatRuntime& runtime, const Text& eventId, const pf::Value& values, bool keyValue,
               const Text& appkey, bool isRealTime) {
  if (!mayTrack(runtime)) return;
  if (isEmpty(eventId)) {
    internal::debugLog("[ERROR]Failed to trace nil/empty event_id.");
    return;
  }
  internal::TimingTable& table = runtime.facade().eventTable;
  std::shared_ptr<YWStatCustomEvent> event;
  {
    pf::MutexLock lock(table.mutex);
    if (!table.exists) return;
    const std::string key = keyValue ? YWStatTimingKeyForProps(*eventId, values)
                                     : YWStatTimingKeyForArgs(*eventId, values);
    const auto entry = table.begins.find(key);
    if (entry == table.begins.end()) {
      internal::debugLogf("[ERROR]NULL key %s for event_id:%s", key.c_str(), eventId->c_str());
      return;
    }
    event = std::make_shared<YWStatCustomEvent>();
    event->eventID = eventId;
    // Only the field that fits the kind is filled, `kvs` or `args`; the other stays as
    // constructed.
    if (keyValue) {
      event->kvs = values;
    } else {
      event->args = values;
    }
    event->sid = YWStatCheckSessionForKey(runtime, false, appkey);
    event->isRealTime = isRealTime;
    event->duration = durationSince(entry->second);
    event->appkey = appkey;
    // Comes after the duration is read, because erasing invalidates the iterator. The same key can
    // begin again from here on, and a second end finds nothing.
    table.begins.erase(entry);
  }
  // Submitted after the lock is released, so other threads can begin and end events meanwhile.
  YWStatSubmitEvent(runtime, std::move(event));
}

}  // namespace

// Pages are keyed by their text alone, so one page can have one begin open at a time. Unlike the
// trackPageView methods, this tests only the configuration's switch and not the helper's.
void internal::directPageViewBegin(YWStatRuntime& runtime, const Text& page, const Text& appkey) {
  if (!runtime.config().statEnable()) return;
  if (isEmpty(page)) {
    internal::debugLog("[ERROR]Failed to trace nil/empty page.");
    return;
  }
  internal::debugLogf("Trace begin page:%s", page->c_str());
  YWStatReportAdditionEvent(runtime, false, appkey, false);
  // Carries the outcome out of the locked block, so the session check at the end runs without the
  // table's lock and only for a begin that was recorded.
  bool stored = false;
  {
    internal::TimingTable& table = runtime.facade().pageTable;
    pf::MutexLock lock(table.mutex);
    table.exists = true;
    if (table.begins.count(*page) != 0) {
      internal::debugLogf("[ERROR]Duplicate entry page %s", page->c_str());
    } else if (table.begins.size() >= runtime.config().maxParallelTimingEvents()) {
      internal::debugLog("[ERROR]Too many parallel page events in memory.");
    } else {
      internal::debugLogf("set timedPageDis success,%s", page->c_str());
      table.begins[*page] = beginTime();
      stored = true;
    }
  }
  if (stored) YWStatCheckSessionForKey(runtime, true, appkey);
}

// Reports a page view only when its begin is found; otherwise the last page stays unchanged too,
// so an unmatched end does not disturb the chain of referrers.
void internal::directPageViewEnd(YWStatRuntime& runtime, const Text& page, const Text& appkey,
                                 bool isRealTime) {
  if (!runtime.config().statEnable()) return;
  if (isEmpty(page)) {
    internal::debugLog("[ERROR]Failed to trace nil/empty page.");
    return;
  }
  std::shared_ptr<YWStatPageView> event;
  {
    internal::TimingTable& table = runtime.facade().pageTable;
    pf::MutexLock lock(table.mutex);
    table.exists = true;
    const auto entry = table.begins.find(*page);
    if (entry == table.begins.end()) {
      internal::debugLogf("[ERROR]NULL entry for page:%s", page->c_str());
      return;
    }
    const std::uint32_t duration = durationSince(entry->second);
    // Reading the last page makes the facade when it does not exist yet.
    const std::shared_ptr<YWStat> facade = YWStatGetInstance(runtime);
    event = std::make_shared<YWStatPageView>();
    event->page = page;
    // Must be read before setLastPage below. When page A ends and then page B, B's event gets A as
    // its referrer and B becomes the last page. The lock covers both steps, so two ends cannot
    // take the same referrer from the chain.
    event->refer = facade->lastPage();
    event->sid = YWStatCheckSessionForKey(runtime, false, appkey);
    event->duration = duration;
    event->appkey = appkey;
    event->isRealTime = isRealTime;
    table.begins.erase(entry);
    facade->setLastPage(page);
  }
  YWStatSubmitEvent(runtime, std::move(event));
}

void YWStat::trackPageViewBegin(const Text& page) { trackPageViewBegin(page, std::nullopt); }

void YWStat::trackPageViewBegin(const Text& page, const Text& appkey) {
  YWStatRuntime& runtime = YWStatRuntime::current();
  if (!mayTrack(runtime)) return;
  if (isEmpty(page)) {
    internal::debugLog("[ERROR]Failed to trace nil/empty page.");
    return;
  }
  // Set before the begin is tried, so the page becomes current even when the begin is refused as a
  // duplicate or over the limit.
  YWStatGetInstance(runtime)->setYWStatCurrentPage(page);
  internal::directPageViewBegin(runtime, page, appkey);
}

void YWStat::trackPageViewEnd(const Text& page) { trackPageViewEnd(page, std::nullopt, false); }

void YWStat::trackPageViewEnd(const Text& page, const Text& appkey, bool isRealTime) {
  YWStatRuntime& runtime = YWStatRuntime::current();
  if (!mayTrack(runtime)) return;
  if (isEmpty(page)) {
    internal::debugLog("[ERROR]Failed to trace nil/empty page.");
    return;
  }
  internal::directPageViewEnd(runtime, page, appkey, isRealTime);
  // Cleared only after the end has been handled, so the page is still current while its event is
  // submitted. This happens even when no matching begin was found.
  YWStatGetInstance(runtime)->setYWStatCurrentPage(std::nullopt);
}

// Goes straight to the timing table: the current page is left alone and the helper's switch is not
// asked.
void YWStat::trackDirectPageViewBegin(const Text& page, const Text& appkey) {
  internal::directPageViewBegin(YWStatRuntime::current(), page, appkey);
}

void YWStat::trackDirectPageViewEnd(const Text& page, const Text& appkey, bool isRealTime) {
  internal::directPageViewEnd(YWStatRuntime::current(), page, appkey, isRealTime);
}

void YWStat::trackCustomEventBegin(const Text& eventId, const pf::Value& args) {
  trackCustomEventBegin(eventId, args, std::nullopt);
}

// The false selects the argument form of the key, so such a begin is to be closed by
// trackCustomEventEnd with equal arguments.
void YWStat::trackCustomEventBegin(const Text& eventId, const pf::Value& args, const Text& appkey) {
  customBegin(YWStatRuntime::current(), eventId, args, false, appkey);
}

void YWStat::trackCustomEventEnd(const Text& eventId, const pf::Value& args) {
  trackCustomEventEnd(eventId, args, std::nullopt, false);
}

void YWStat::trackCustomEventEnd(const Text& eventId, const pf::Value& args, const Text& appkey,
                                 bool isRealTime) {
  customEnd(YWStatRuntime::current(), eventId, args, false, appkey, isRealTime);
}

void YWStat::trackCustomKeyValueEventBegin(const Text& eventId, const pf::Value& props) {
  trackCustomKeyValueEventBegin(eventId, props, std::nullopt);
}

// The true selects the property form of the key, so the matching end is
// trackCustomKeyValueEventEnd with equal properties.
void YWStat::trackCustomKeyValueEventBegin(const Text& eventId, const pf::Value& props,
                                           const Text& appkey) {
  customBegin(YWStatRuntime::current(), eventId, props, true, appkey);
}

// The short form reports without an app key and not in real time.
void YWStat::trackCustomKeyValueEventEnd(const Text& eventId, const pf::Value& props) {
  trackCustomKeyValueEventEnd(eventId, props, std::nullopt, false);
}

void YWStat::trackCustomKeyValueEventEnd(const Text& eventId, const pf::Value& props,
                                         const Text& appkey, bool isRealTime) {
  customEnd(YWStatRuntime::current(), eventId, props, true, appkey, isRealTime);
}

}  // namespace analytics
