// The app on a home whose file system keeps no locks (every flock() and every
// fcntl() record lock answers ENOLCK, as on NFS without a lock manager), as
// a user meets it: sign in with the password remembered, order, pay with
// Yoowa Pay, end the app; at the next start the login page gets the name and
// the password back. And the app killed in the middle of a save: the next
// start runs the whole road on what the killed one left.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/RoadRun.h"
#include "tests/support/TestSupport.h"

namespace e2e {
namespace {

// How often `part` occurs in `text`.
int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string writtenScript(const pf::testing::TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.file(name);
  std::ofstream(path) << body;
  return path;
}

// The road: sign in with the password remembered, order a product and a
// package, pay with Yoowa Pay.
std::string orderScript(const pf::testing::TempDir& dir) {
  const std::string demo = std::string(BRENOXA_SOURCE_DIR) + "/scripts/demo/";
  return writtenScript(dir, "order.js",
                          "// yoowa: success\n"
                          "load('" + demo + "lib.js');\n"
                          "load('" + demo + "pay.js');\n"
                          "await signIn('88000001', 'dealer-pass', 'DealerBulletinController', true);\n"
                          "await step('purchase-tab', () => tapTab(1));\n"
                          "await step('purchase-page', () => waitForScreen('DealerPurchaseController'));\n"
                          "const catalogue = await step('catalogue', () => waitForPage(\n"
                          "    \"purchase.categories.length > 0 && purchase.packages.length > 0 && \" +\n"
                          "    \"[purchase.categories.length, purchase.packages.length, \" +\n"
                          "    \"purchase.packages[0].product.productId]\"));\n"
                          "await fillCartAndOrder({\n"
                          "  product: '1001', productCount: 2, packageId: catalogue[2], submit: 'submitOrder',\n"
                          "  form: {customerNo: '88000001', customerName: '王小明', deliveryMode: '1',\n"
                          "         addressPerson: '示例路1号', postCode: '100010', province: '110000',\n"
                          "         cityKey: '110100', district: '110101', memberMobile: '13800000001',\n"
                          "         contactPerson: '王小明'}\n"
                          "});\n"
                          "await payWithYoowa();\n"
                          "await done();\n");
}

// The app's and the Yoowa app stand-in's environment on a home without locks.
std::map<std::string, std::string> withoutFileLocks() {
  // Loaded ahead of the AddressSanitizer runtime that the programs of a
  // sanitizer build load, which would refuse to start behind it: the shim
  // defines flock() and fcntl() alone, which that runtime leaves to the C
  // library.
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {{"LD_PRELOAD", BRENOXA_NO_FILE_LOCKS_LIB},
          {"ASAN_OPTIONS", std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"}};
}

TEST(NoFileLocksRoad, SignedInWithThePasswordRememberedPaidAndAtTheRestartTheLoginPageHasBoth) {
  pf::testing::TempDir dir;
  const std::string demo = std::string(BRENOXA_SOURCE_DIR) + "/scripts/demo/";
  RoadOptions options;
  options.script = orderScript(dir);
  options.thenScript = writtenScript(dir, "again.js",
                              "load('" + demo + "lib.js');\n"
                              "await step('login-page', () => waitForScreen('LoginViewController'));\n"
                              "const kept = await step('remembered', () => pageState(\n"
                              "    \"[byId('userName').value, byId('passWord').value]\"));\n"
                              "expect(kept[0] === '88000001' && kept[1] === 'dealer-pass',\n"
                              "       'the login page got back ' + JSON.stringify(kept));\n"
                              "note('the login page got back the name and the password');\n"
                              "await done();\n");
  options.environment = withoutFileLocks();
  const RoadRun run = runRoad(options);
  ASSERT_TRUE(run.started) << run.report();
  ASSERT_EQ(0, run.firstStatus) << run.report();
  ASSERT_EQ(0, run.status) << run.report();

  // The pay request went out through the Yoowa app, and its reply came back
  // through the app's URL scheme (the road ends on the paid order's pages).
  EXPECT_EQ(run.requests("yoowa-pay", "POST").size(), 1u);
  EXPECT_FALSE(run.requests("yoowa-app", "OPEN").empty());
  // Each run said once that the home has no locks, and nothing failed to be
  // kept for want of them.
  for (const std::string& err : {run.firstErr, run.err}) {
    EXPECT_EQ(occurrences(err, "file locks are not available"), 1) << err;
    EXPECT_EQ(occurrences(err, "No locks available"), 1) << err;
    EXPECT_EQ(occurrences(err, "invalid URL scheme"), 0) << err;
    EXPECT_EQ(occurrences(err, "missing field"), 0) << err;
    EXPECT_EQ(occurrences(err, "not remembered"), 0) << err;
    EXPECT_EQ(occurrences(err, "database is locked"), 0) << err;
  }
}

// The files under `dir` (its subfolders too) whose name `wanted` accepts,
// by path.
std::vector<std::string> filesUnder(const std::string& dir, const std::function<bool(const std::string&)>& wanted) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (wanted(it->path().filename().string())) found.push_back(it->path().string());
  }
  return found;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The rows of the store's entity tables, as SQLite finds the store once it
// has rolled back what a hot journal beside it holds; -1 when it is not
// whole.
long long committedRows(const std::string& store) {
  sqlite3* db = nullptr;
  long long rows = -1;
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    std::vector<std::string> tables;
    sqlite3_stmt* st = nullptr;
    std::string check;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      check = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name GLOB 'Z[A-Za-z]*'", -1, &st,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    if (check == "ok") {
      rows = 0;
      for (const std::string& table : tables) {
        if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM \"" + table + "\"").c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
          rows += sqlite3_column_int64(st, 0);
        }
        sqlite3_finalize(st);
      }
    }
  }
  sqlite3_close(db);
  return rows;
}

// Killed (SIGKILL, as by the system for want of memory, or a power cut) in
// the middle of the purchase page's save of the catalogue, the app leaves
// its store locked and a hot journal beside it. The next start breaks the
// lock of the ended process, SQLite rolls the half-written save back, and
// the whole road runs to its end.
TEST(NoFileLocksRoad, KilledInTheMiddleOfASaveTheNextStartRunsTheWholeRoad) {
  pf::testing::TempDir dir;
  const std::string home = dir.file("home"), device = dir.file("device");
  RoadOptions options;
  options.script = orderScript(dir);
  options.home = home;
  options.device = device;
  options.environment = withoutFileLocks();
  // The road writes the store's journal 115 times up to the purchase page,
  // whose save of the catalogue writes it 14 times more: the kill comes in
  // the middle of that save.
  options.environment["BRENOXA_KILL_AT_WRITE"] = "brenoxa.sqlite-journal:122";
  const RoadRun killed = runRoad(options);
  ASSERT_TRUE(killed.started) << killed.report();
  ASSERT_EQ(-1, killed.status) << killed.report();
  // After the tap that opens the purchase page, before the cart: the page's
  // save may begin before the driver's next look has seen the page shown, so
  // its step's line may or may not have been written by then.
  EXPECT_NE(std::string::npos, killed.out.find("step purchase-tab")) << killed.report();
  EXPECT_EQ(std::string::npos, killed.out.find("step cart")) << killed.report();

  const auto stores = filesUnder(home, [](const std::string& name) { return name == "brenoxa.sqlite"; });
  ASSERT_EQ(stores.size(), 1u);
  const std::string store = stores[0];
  ASSERT_TRUE(std::filesystem::exists(store + ".lock"));
  ASSERT_TRUE(std::filesystem::exists(store + "-journal"));
  // What the store committed before the kill, as a copy of the store and its
  // journal shows it once SQLite has rolled the journal back.
  std::filesystem::create_directory(dir.file("copy"));
  std::filesystem::copy_file(store, dir.file("copy/brenoxa.sqlite"));
  std::filesystem::copy_file(store + "-journal", dir.file("copy/brenoxa.sqlite-journal"));
  const long long committed = committedRows(dir.file("copy/brenoxa.sqlite"));
  EXPECT_GT(committed, 0);

  options.environment.erase("BRENOXA_KILL_AT_WRITE");
  const RoadRun again = runRoad(options);
  ASSERT_TRUE(again.started) << again.report();
  ASSERT_EQ(0, again.status) << again.report();
  EXPECT_EQ(again.requests("yoowa-pay", "POST").size(), 1u);
  EXPECT_EQ(occurrences(again.err, "broke the lock of " + store), 1) << again.err;
  EXPECT_EQ(occurrences(again.err, "database is locked"), 0) << again.err;
  EXPECT_EQ(occurrences(again.err, "has no persistent stores"), 0) << again.err;
  // The store is whole, and holds at least what was committed before the
  // kill (the road saves the same catalogue again).
  EXPECT_GE(committedRows(store), committed);
  // No lock, lock temporary or probe file is left in the home.
  EXPECT_EQ(filesUnder(home, [](const std::string& name) {
              return endsWith(name, ".lock") || name.find(".lock-") != std::string::npos;
            }),
            std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(store + "-journal"));
}

}  // namespace
}  // namespace e2e
