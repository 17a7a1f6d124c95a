// The catalogue sync's product import, N products one by one, two ways:
//
//   store  the way sign-in does it, on a background thread with its own
//          context: find the product by `productId`, update it or create and
//          fill a new one, save through the context chain to the store file
//          and wait — per product;
//   raw    the same rows with sqlite3 alone: look the id up through its
//          index, insert or update, commit — per row.
//
// Both run on a fresh store file in a temporary home, in WAL mode (the
// store's own journal mode) with SQLite's default synchronous setting. Each
// reports products per second; per-product time should not grow with N. At
// the end the store's time per product is given as a multiple of raw
// SQLite's, for each N both ran with.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchHome.h"
#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/coredata/NSManagedObjectContext+StoreThreading.h"
#include "app/coredata/NSPersistentStore+StoreRecord.h"
#include "app/coredata/StoreRecord.h"
#include "app/model/ModelEntity.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/ProductM.h"
#include "app/model/RegisterModels.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"

using namespace app;

namespace {

std::string g_home;

// Seconds per product of the timed part of the last run, by N.
std::map<int, double> g_storeSeconds;
std::map<int, double> g_rawSeconds;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The server's product rows.
std::vector<pf::Value> makeReplies(int n) {
  std::vector<pf::Value> replies;
  replies.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "P%07d", i);
    pf::Value reply = pf::Value::dictionary();
    reply.set("productId", id);
    reply.set("productSKUId", std::string("S") + id);
    reply.set("productNo", std::string("N") + id);
    reply.set("productName", "Product " + std::to_string(i));
    reply.set("specification", "500 ml");
    reply.set("categoryId", "C" + std::to_string(i % 20));
    reply.set("currency", "CNY");
    reply.set("picURL", std::string("https://img.example/") + id + ".png");
    reply.set("thumbnailURL", std::string("https://img.example/") + id + "-t.png");
    reply.set("price", 9.5 + i % 100);
    reply.set("PV", i % 50);
    reply.set("subQuantity", 1);
    reply.set("productType", 1);
    reply.set("composeList",
              pf::Value::array({pf::Value::dictionary({{"productId", "P0000001"}, {"count", 2}})}));
    replies.push_back(reply);
  }
  return replies;
}

std::string storePath() { return NSPersistentStore::SR_urlForStoreName(Wrapper::kStoreFileName); }

void removeStoreFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::error_code ec;
    std::filesystem::remove(path + suffix, ec);
  }
}

// ---- The store road ----------------------------------------------------------------------------

void importThroughStore(const std::vector<pf::Value>& replies) {
  for (const pf::Value& reply : replies) {
    if (auto found = ProductM::findFirstByAttribute("productId", reply.get("productId"))) {
      found->updateDataInDB(reply);
    } else if (auto created = ProductM::createEntity()) {
      created->initWithAttributes(reply);
    }
    NSManagedObjectContext::SR_saveToPersistentStoreAndWait(
        NSManagedObjectContext::SR_contextForCurrentThread());
  }
}

void BM_StoreImport(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    StoreRecord::cleanUp();
    removeStoreFiles(storePath());
    StoreRecord::setupCoreDataStackWithStoreNamed(Wrapper::kStoreFileName);
    auto replies = makeReplies(n);
    state.ResumeTiming();

    // A new thread per run: a thread keeps the context it was first given,
    // which belongs to the stack of that time.
    auto start = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::thread importer([&] {
      importThroughStore(replies);
      done = true;
    });
    pf::RunLoop::main().runUntil([&] { return done.load(); }, 24 * 3600.0);
    importer.join();
    g_storeSeconds[n] = secondsSince(start) / n;

    state.PauseTiming();
    auto context = Wrapper::createLocalContext();
    std::uint64_t stored = context->countForFetchRequest(pf::FetchRequest("ProductM"));
    if (stored != static_cast<std::uint64_t>(n)) state.SkipWithError("products were lost");
    state.ResumeTiming();
  }
  state.counters["products_per_s"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["time_per_product"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
}

// ---- The raw road ------------------------------------------------------------------------------

const char* const kColumns[] = {"productId",   "productSKUId", "productNo",   "productName",
                                "specification", "categoryId", "currency",    "picURL",
                                "thumbnailURL", "price",       "pv",          "subQuantity",
                                "productType", "composeList"};
constexpr int kColumnCount = sizeof kColumns / sizeof kColumns[0];

void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s (%s)\n", message ? message : "?", sql.c_str());
    sqlite3_free(message);
    std::abort();
  }
}

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s (%s)\n", sqlite3_errmsg(db), sql.c_str());
    std::abort();
  }
  return statement;
}

void bindReply(sqlite3_stmt* statement, const pf::Value& reply) {
  for (int i = 0; i < kColumnCount; ++i) {
    std::string column = kColumns[i];
    pf::Value value = reply.get(column == "pv" ? "PV" : column);
    if (column == "composeList") {
      pf::Value blob = model_entity::archiveList(value);
      sqlite3_bind_blob(statement, i + 1, blob.data().data(), static_cast<int>(blob.data().size()),
                        SQLITE_TRANSIENT);
    } else if (value.isString()) {
      sqlite3_bind_text(statement, i + 1, value.string().c_str(), -1, SQLITE_TRANSIENT);
    } else if (value.isInteger()) {
      sqlite3_bind_int64(statement, i + 1, value.integerValue());
    } else if (value.isNumber()) {
      sqlite3_bind_double(statement, i + 1, value.doubleValue());
    } else {
      sqlite3_bind_null(statement, i + 1);
    }
  }
}

void BM_RawImport(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = g_home + "/raw.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    removeStoreFiles(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
    exec(db, "PRAGMA journal_mode=WAL");
    std::string create = "CREATE TABLE product (Z_PK INTEGER PRIMARY KEY";
    std::string insert = "INSERT INTO product (";
    std::string values = ") VALUES (";
    std::string update = "UPDATE product SET ";
    for (int i = 0; i < kColumnCount; ++i) {
      std::string column = kColumns[i];
      create += ", " + column;
      insert += (i ? ", " : "") + column;
      values += i ? ", ?" : "?";
      update += (i ? ", " : "") + column + " = ?";
    }
    exec(db, create + ")");
    exec(db, "CREATE INDEX product_productId ON product (productId)");
    sqlite3_stmt* find = prepare(db, "SELECT Z_PK FROM product WHERE productId = ?");
    sqlite3_stmt* add = prepare(db, insert + values + ")");
    sqlite3_stmt* change = prepare(db, update + " WHERE Z_PK = ?");
    auto replies = makeReplies(n);
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    for (const pf::Value& reply : replies) {
      exec(db, "BEGIN IMMEDIATE");
      const std::string& id = reply.get("productId").string();
      sqlite3_bind_text(find, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_int64 row = 0;
      if (sqlite3_step(find) == SQLITE_ROW) row = sqlite3_column_int64(find, 0);
      sqlite3_reset(find);
      sqlite3_stmt* write = row ? change : add;
      bindReply(write, reply);
      if (row) sqlite3_bind_int64(write, kColumnCount + 1, row);
      if (sqlite3_step(write) != SQLITE_DONE) std::abort();
      sqlite3_reset(write);
      exec(db, "COMMIT");
    }
    g_rawSeconds[n] = secondsSince(start) / n;

    state.PauseTiming();
    sqlite3_finalize(find);
    sqlite3_finalize(add);
    sqlite3_finalize(change);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.counters["products_per_s"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["time_per_product"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
}

// The CPU column is the whole process's CPU time (the store road runs on two
// threads): on a busy machine it is the steadier figure to compare.
BENCHMARK(BM_StoreImport)->Arg(2000)->Arg(20000)->Iterations(1)->UseRealTime()
    ->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawImport)->Arg(2000)->Arg(20000)->Iterations(1)->UseRealTime()
    ->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  pf::RunLoop::markMainThread();
  // A home of its own under $TMPDIR, and the app's bundle from the source tree.
  g_home = bench::makeTemporaryHome();
  if (g_home.empty()) return 1;
  ::setenv("BRENOXA_RESOURCES", BRENOXA_RESOURCES_DIR, 1);
  pf::sandbox::reset();
  pf::Bundle::resetMain();
  registerModels();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [n, store] : g_storeSeconds) {
    auto raw = g_rawSeconds.find(n);
    if (raw == g_rawSeconds.end() || raw->second <= 0) continue;
    std::printf("store/raw time per product, N = %d: %.2fx (store %.1f us, raw %.1f us)\n", n,
                store / raw->second, store * 1e6, raw->second * 1e6);
  }

  StoreRecord::cleanUp();
  std::error_code ec;
  std::filesystem::remove_all(g_home, ec);
  return 0;
}
