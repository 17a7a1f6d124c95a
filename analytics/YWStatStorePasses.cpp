// The store's upload passes and the batch operations on stored events.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatDispatcher.h"
#include "analytics/YWStatRuntime.h"
#include "analytics/YWStatStore.h"

namespace analytics {

void YWStatStore::sendCachedEvents(std::int32_t limit) {
  pf::dispatch::async(taskQueue_, [this, limit] { uploadPass(limit); });
}

// Runs one round: load, mark as being sent, hand over, then delete or count a failure once the
// answer comes. Follow-up rounds are posted to the queue rather than called, so other queued work
// can run between them. A waiting count of 0 ends a chain started with a negative limit.
void YWStatStore::uploadPass(std::int32_t limit) {
  YWStatConfig& config = runtime_.config();
  if (!config.statEnable() || numStoredEvents_.load() == 0) return;
  std::uint32_t size = config.maxLoadEventCount();
  // With a load maximum of 30, a limit of 50 gives 30 and a limit of 10 gives 10; 0 or a negative
  // limit leaves 30.
  if (limit > 0) size = std::min(size, static_cast<std::uint32_t>(limit));
  // Shared because the list is needed after this function returns, by the upload's answer and by
  // the callback after the deletion.
  auto list = std::make_shared<std::vector<YWStatStoreEvent>>();
  loadCachedEvents(*list, size);
  std::vector<std::string> texts;
  texts.reserve(list->size());
  for (const YWStatStoreEvent& event : *list) texts.push_back(event.content);
  // Marked here, before the upload is asked for, so that a pass already
  // waiting on this queue finds them being sent and never loads them again.
  runBatch(*list, [this](YWStatStoreEvent& event) { return markEvent(event, 2); });
  runtime_.dispatcher().send(std::move(texts), [this, list, limit](bool sent) {
    if (!sent) {
      updateSendFailedEvents(*list);
      return;
    }
    // deleteEvents gets its own copy, so `list` still has its size in the callback. The callback
    // runs after the batch has recounted, so numStoredEvents_ no longer includes what was sent.
    deleteEvents(*list, [this, list, limit] {
      const std::size_t count = list->size();
      if (limit < 0) sendCachedEvents(-1);
      if (limit > 0 && count < static_cast<std::size_t>(limit)) {
        // With a limit of 50 and 30 events sent, the next pass is asked for the remaining 20.
        sendCachedEvents(limit - static_cast<std::int32_t>(count));
      }
      if (limit > 0 && numStoredEvents_.load() >= static_cast<std::uint32_t>(limit)) {
        sendCachedEvents(limit);
      }
    });
  });
}

void YWStatStore::loadCachedEvents(std::vector<YWStatStoreEvent>& list) {
  loadCachedEvents(list, runtime_.config().maxLoadEventCount());
}

// Rows are appended, so what `list` already held stays, and a failed query adds nothing.
void YWStatStore::loadCachedEvents(std::vector<YWStatStoreEvent>& list, std::uint32_t count) {
  char sql[160];
  // Events of one second go out in the order they were stored.
  std::snprintf(sql, sizeof sql,
                "select event_id, content, status, send_count,ts from events where status = %d "
                "order by ts, event_id limit %u",
                1, count);
  if (!getDB()) return;
  YWStatRows rows;
  if (execQuery(rows, sql) != SQLITE_OK) return;
  for (const auto& row : rows) {
    if (row.size() != 5) continue;
    YWStatStoreEvent event;
    event.eventId = static_cast<std::uint32_t>(std::strtoll(row[0].c_str(), nullptr, 10));
    event.content = row[1];
    event.status = static_cast<std::uint32_t>(std::strtoll(row[2].c_str(), nullptr, 10));
    event.sendCount = static_cast<std::uint32_t>(std::strtoll(row[3].c_str(), nullptr, 10));
    event.ts = static_cast<std::uint32_t>(std::strtoll(row[4].c_str(), nullptr, 10));
    list.push_back(std::move(event));
  }
}

// An update that matches no row still succeeds, so an event deleted meanwhile does not stop a
// batch.
int YWStatStore::markEvent(const YWStatStoreEvent& event, std::uint32_t status) {
  return updateDatabase("update events set status = %d where event_id = %d",
                        static_cast<int>(status), static_cast<int>(event.eventId));
}

void YWStatStore::updateEvents(std::vector<YWStatStoreEvent> list, std::uint32_t status) {
  pf::dispatch::async(taskQueue_, [this, list = std::move(list), status]() mutable {
    runBatch(list, [this, status](YWStatStoreEvent& event) { return markEvent(event, status); });
  });
}

// `callback` runs after the batch and its recount, even when a delete failed and cut the batch
// short.
void YWStatStore::deleteEvents(std::vector<YWStatStoreEvent> list, std::function<void()> callback) {
  pf::dispatch::async(taskQueue_, [this, list = std::move(list), callback = std::move(callback)]() mutable {
    runBatch(list, [this](YWStatStoreEvent& event) {
      return updateDatabase("delete from events where event_id = %d", static_cast<int>(event.eventId));
    });
    if (callback) callback();
  });
}

void YWStatStore::updateSendFailedEvents(std::vector<YWStatStoreEvent> list) {
  pf::dispatch::async(taskQueue_, [this, list = std::move(list)]() mutable {
    runBatch(list, [this](YWStatStoreEvent& event) {
      // The raised number is written to the row, so it carries over to later passes. With a
      // maximum of 3, the first two failures store 1 and 2 and set the event waiting again; the
      // third deletes it.
      event.sendCount += 1;
      if (event.sendCount >= runtime_.config().maxSendRetryCount()) {
        return updateDatabase("delete from events where event_id = %d", static_cast<int>(event.eventId));
      }
      return updateDatabase("update events set status=%d,send_count=%d where event_id = %d", 1,
                            static_cast<int>(event.sendCount), static_cast<int>(event.eventId));
    });
  });
}

// A single statement commits by itself, so only longer lists open a transaction, which saves a
// commit for each event. If a malformed file is replaced midway, the new connection has no
// transaction and the closing statement fails with only a log entry; the recount then reads the
// new file.
void YWStatStore::runBatch(std::vector<YWStatStoreEvent>& list,
                           const std::function<int(YWStatStoreEvent&)>& statement) {
  const bool transaction = list.size() > 1;
  if (transaction) updateDatabase("BEGIN TRANSACTION");
  try {
    for (YWStatStoreEvent& event : list) {
      if (statement(event) != SQLITE_OK) break;
    }
  } catch (...) {
    // The rollback restores the rows as they were before the batch, so the count kept so far still
    // fits and the rethrow can skip the recount.
    if (transaction) updateDatabase("ROLLBACK");
    throw;
  }
  // What succeeded before a failed statement stands.
  if (transaction) updateDatabase("END TRANSACTION");
  recount();
}

void YWStatStore::recount() {
  std::uint32_t count = 0;
  if (countWaiting(count)) numStoredEvents_.store(count);
}

}  // namespace analytics
