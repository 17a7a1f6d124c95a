// Events recorded per second through the analytics facade's
// trackCustomEvent (store-only strategy 3, smart reporting off, a cellular
// network), timed until the store holds all N, against raw SQLite inserting
// the same N texts into the same table, one autocommit statement per row as
// the store does, on the same file system. Two file systems: a disk folder
// (BRENOXA_BENCH_DISK_DIR, default /var/tmp) and tmpfs (/dev/shm).
//
// N stays at most 1000, so the store's cap of 1,024 events (the session's
// own event included) is never reached. Run it on a Release build:
//   build-bench/bench/analytics_track_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analytics/YWStat.h"
#include "analytics/YWStatConfig.h"
#include "analytics/YWStatEvents.h"
#include "analytics/YWStatRuntime.h"
#include "analytics/YWStatStore.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"

namespace {

constexpr int kEvents = 1000;
constexpr const char* kCellularFlags = "0x40002";
constexpr const char* kCreateEvents =
    "create table if not exists events(event_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "content TEXT, status INTEGER, send_count INTEGER, ts INTEGER)";

std::string baseFolder(int fileSystem) {
  if (fileSystem == 1) return "/dev/shm";
  const char* disk = std::getenv("BRENOXA_BENCH_DISK_DIR");
  return disk && *disk ? disk : "/var/tmp";
}

// A fresh folder under the file system's base, removed with the object.
class Folder {
 public:
  explicit Folder(int fileSystem) {
    std::string pattern = baseFolder(fileSystem) + "/brenoxa-bench-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~Folder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A fresh analytics runtime on a fresh home in `folder`, started.
void startFresh(const std::string& folder) {
  const std::string home = folder + "/home", device = folder + "/device";
  std::filesystem::create_directories(device);
  ::setenv("BRENOXA_HOME", home.c_str(), 1);
  ::setenv("BRENOXA_DEVICE_DIR", device.c_str(), 1);
  ::setenv("BRENOXA_SETTING_YWStatReachabilityFlags", kCellularFlags, 1);
  pf::sandbox::reset();
  pf::UserDefaults::resetStandard();
  analytics::YWStatRuntime::reset();
  analytics::YWStatConfig& config = analytics::YWStatConfig::getInstance();
  config.setReportStrategy(3);
  config.setSmartReporting(false);
  analytics::YWStat::startWithAppkey(std::string("bench"));
}

// Waits, without spinning, until the store holds `count` events: the task
// queue hands each event to the store queue before it is done with it.
void waitForStored(analytics::YWStatStore& store, std::uint32_t count) {
  while (store.storedEventCount() < count) {
    pf::dispatch::sync(analytics::YWStatRuntime::current().taskQueue(), [] {});
    pf::dispatch::sync(store.taskQueue(), [] {});
  }
}

// The texts the store keeps for N custom events like the timed ones.
const std::vector<std::string>& texts() {
  static const std::vector<std::string> all = [] {
    Folder folder(1);
    startFresh(folder.path());
    std::vector<std::string> out;
    for (int i = 0; i < kEvents; ++i) {
      analytics::YWStatCustomEvent event;
      event.eventID = "bench_event";
      event.args = pf::Value::array({pf::Value(i)});
      out.push_back(event.toJsonString(false));
    }
    analytics::YWStatRuntime::current().tearDown();
    return out;
  }();
  return all;
}

void BM_TrackCustomEvent(benchmark::State& state) {
  const int fileSystem = static_cast<int>(state.range(0));
  texts();
  for (auto _ : state) {
    state.PauseTiming();
    Folder folder(fileSystem);
    startFresh(folder.path());
    analytics::YWStatStore& store = analytics::YWStatStore::getInstance();
    waitForStored(store, 1);  // the session's event
    state.ResumeTiming();
    for (int i = 0; i < kEvents; ++i) {
      analytics::YWStat::trackCustomEvent(std::string("bench_event"), pf::Value::array({pf::Value(i)}));
    }
    waitForStored(store, kEvents + 1);
    state.PauseTiming();
    analytics::YWStatRuntime::current().tearDown();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_RawSQLiteInserts(benchmark::State& state) {
  const int fileSystem = static_cast<int>(state.range(0));
  const std::vector<std::string>& all = texts();
  for (auto _ : state) {
    state.PauseTiming();
    Folder folder(fileSystem);
    sqlite3* db = nullptr;
    const std::string path = folder.path() + "/raw.db";
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, kCreateEvents, nullptr, nullptr, nullptr) != SQLITE_OK) {
      state.SkipWithError("cannot open the database");
      sqlite3_close(db);
      break;
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "insert into events(content, status, send_count,ts) values(@CONTENT, @STATUS, "
                       "@SENDCOUNT, @TS)",
                       -1, &insert, nullptr);
    state.ResumeTiming();
    for (const std::string& text : all) {
      sqlite3_bind_text(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 2, 1);
      sqlite3_bind_int64(insert, 3, 0);
      sqlite3_bind_int64(insert, 4, 1800000000);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
      sqlite3_clear_bindings(insert);
      sqlite3_reset(insert);
    }
    state.PauseTiming();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

// Arg 0: disk; 1: tmpfs. One timed pass of N events each.
BENCHMARK(BM_TrackCustomEvent)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawSQLiteInserts)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
