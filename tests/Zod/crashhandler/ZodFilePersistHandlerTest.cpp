// The crash store: records, index and launch list on disk, across restarts
// (a second store over the same directory), failed writes and hostile files.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Zod/ZodConsoleLog.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "tests/Zod/crashhandler/ZodStoreTestSupport.h"

// POSIX leaves this declaration to the program. The last test copies the environment into the
// child it starts.
extern char** environ;

namespace zod {
namespace {

using pf::FileManager;
using pf::KeptFiles;
using testing::openStore;
using testing::record;

::testing::Environment* const kHome = ::testing::AddGlobalTestEnvironment(new testing::StoreHome);

// One day in milliseconds, 86,400,000, the unit of the record times.
constexpr std::int64_t kDay = 24LL * 3600 * 1000;

// Each test gets a fixture object of its own and with it an empty folder. A test plays several
// runs of the app by closing one store and opening another over the same folder; restart does both
// and loads the data.
class ZodStoreTest : public ::testing::Test {
 protected:
  std::string dir() const { return tmp_.path(); }
  std::string path(const std::string& name) const { return FileManager::joinPath(dir(), name); }
  // The index, .crash_meta.data, has the same prefix as the record files and is counted here: one
  // stored record gives two names.
  std::vector<std::string> crashFiles() const {
    std::vector<std::string> out;
    for (const auto& n : FileManager::contentsOfDirectory(dir())) {
      if (n.starts_with(".crash_")) out.push_back(n);
    }
    return out;
  }
  // The store as the next run finds it.
  std::unique_ptr<ZodFilePersistHandler> restart(std::unique_ptr<ZodFilePersistHandler>& store) {
    // Queued writes must finish before the old store goes, and it must be gone before the next one
    // opens the folder. The caller's pointer is null from the reset until it is assigned the
    // result.
    store->waitForPendingJobs();
    store.reset();
    auto next = openStore(dir());
    next->loadAllDatas();
    return next;
  }
  pf::testing::TempDir tmp_;
};

TEST_F(ZodStoreTest, SavedRecordsSurviveARestartWithTheirFlags) {
  auto store = openStore(dir());
  store->loadAllDatas();
  EXPECT_FALSE(store->hasCrash());
  auto a = record("aaa", 1000);
  // A nested object inside the record, to show further down that it comes back with its own class.
  a->appInfo = pf::Value(std::static_pointer_cast<pf::Object>(std::make_shared<ZodAppInfo>()));
  ASSERT_TRUE(store->saveOneCrash(a));
  // The different third argument gives this record another file name without a numeric suffix.
  ASSERT_TRUE(store->saveOneCrash(record("bbb", 2000, 1700000001000)));
  // A failed first upload leaves it waiting: it still has something new.
  ASSERT_TRUE(store->updateOneCrash(a, false));
  auto b = store->getCrashWithMd5("bbb");
  ASSERT_TRUE(b);
  // A successful upload sets the uploaded flag and clears hasNew; the failed one above did
  // neither.
  ASSERT_TRUE(store->updateOneCrash(b, true));

  store = restart(store);
  EXPECT_TRUE(store->hasCrash());
  auto back = store->getCrashWithMd5("aaa");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->callStack.string(), "0 main aaa");
  EXPECT_TRUE(back->appInfo.objectAs<ZodAppInfo>());
  auto ma = store->metaFor("aaa");
  auto mb = store->metaFor("bbb");
  ASSERT_TRUE(ma && mb);
  EXPECT_TRUE(ma->hasNew);
  EXPECT_FALSE(ma->uplaoded);
  EXPECT_FALSE(mb->hasNew);
  EXPECT_TRUE(mb->uplaoded);
  EXPECT_NE(ma->fileText(), mb->fileText());
  // updateOneCrash: without the flag keeps it.
  b->dcount = 3;
  // b was read before the restart, yet the new store accepts it, as records are matched by their
  // hash. The changed dcount raises hasNew again while the uploaded flag stays.
  ASSERT_TRUE(store->updateOneCrash(b));
  EXPECT_TRUE(store->metaFor("bbb")->uplaoded);
  EXPECT_TRUE(store->metaFor("bbb")->hasNew);

  // Files 0600 in a 0700 folder.
  struct stat st {};
  ASSERT_EQ(::stat(path(ma->fileText()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path(".crash_meta.data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  pf::testing::TempDir parent;
  // The fixture's folder exists before the store sees it, so the folder mode is checked on one
  // that the store has to create itself.
  auto fresh = openStore(FileManager::joinPath(parent.path(), ".vidize"));
  ASSERT_EQ(::stat(FileManager::joinPath(parent.path(), ".vidize").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ZodStoreTest, UpdatingAnUnknownRecordWritesNothing) {
  pf::LogCapture log;
  setConsoleLogLevel(1);
  auto store = openStore(dir());
  std::atomic<int> writes{0};
  // Counts each attempted write and lets it through, so zero means that none was even tried.
  store->setWriteFilterForTesting([&](const std::string&) { return ++writes, true; });
  EXPECT_FALSE(store->updateOneCrash(record("nope", 1)));
  EXPECT_FALSE(store->updateOneCrash(record("nope", 1), true));
  EXPECT_FALSE(store->updateOneCrash(nullptr));
  // Writes run on a queue; reading the counter without this wait could miss one that is still to
  // come.
  store->waitForPendingJobs();
  EXPECT_EQ(writes.load(), 0);
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: error update crash for meta is nil"));
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: error update crash for exp is nil"));
  // The level is global to the process, so it is put back for the tests that follow.
  setConsoleLogLevel(0);
}

TEST_F(ZodStoreTest, LoadingHappensOnceEvenAfterAMove) {
  auto store = openStore(dir());
  store->saveOneCrash(record("aaa", 1));
  store = restart(store);
  EXPECT_TRUE(store->hasCrash());
  pf::testing::TempDir other;
  {
    // The inner scope closes this store before the first one moves to its folder.
    auto second = openStore(other.path());
    second->saveOneCrash(record("zzz", 1));
    second->saveOneCrash(record("yyy", 1));
    second->waitForPendingJobs();
  }
  ASSERT_TRUE(store->changeDbPath(other.path()));
  // This store has loaded once already, so the call reads nothing from the new folder: "aaa" stays
  // in memory and "zzz" does not appear.
  store->loadAllDatas();
  EXPECT_TRUE(store->metaFor("aaa"));
  EXPECT_FALSE(store->metaFor("zzz"));
  EXPECT_FALSE(store->changeDbPath(""));
}

TEST_F(ZodStoreTest, VersionChangeWipesRecordsAndLaunchList) {
  auto store = openStore(dir());
  store->saveOneCrash(record("aaa", 1));
  store->saveOneData(std::make_shared<ZodSummaryInfo>());
  store->saveCommonStrategy(std::make_shared<ZodLocalStrategy>());
  store->waitForPendingJobs();
  store.reset();
  ASSERT_TRUE(FileManager::fileExists(path(".user_info.data")));

  // A version change drops the crash records and the launch list. The strategy file written above
  // is meant to survive it, as the last check shows.
  store = openStore(dir(), /*versionChanged=*/true);
  store->loadAllDatas();
  store->deleteAllInvalidCrashes();
  store->waitForPendingJobs();
  EXPECT_FALSE(store->hasCrash());
  EXPECT_EQ(store->getCurrSize(), 0);
  EXPECT_TRUE(crashFiles().empty());
  EXPECT_FALSE(FileManager::fileExists(path(".user_info.data")));
  EXPECT_TRUE(FileManager::fileExists(path(".new_strategy.data")));
}

TEST_F(ZodStoreTest, InvalidFilesAreSweptNamedOnesKept) {
  auto store = openStore(dir());
  store->loadAllDatas();
  // These are written after loading, so the store's index knows none of them. The index file stays
  // because of its name and the plist because it lacks the .crash_ prefix; the two others go.
  for (const char* n : {".crash_meta.data", ".crash_2020-01-01-00-00-00.data", ".crash_x.data",
                        ".zodios.plist"}) {
    pf::testing::writeFile(path(n), "x");
  }
  store->deleteAllInvalidCrashes();
  store->waitForPendingJobs();
  EXPECT_EQ(crashFiles(), std::vector<std::string>{".crash_meta.data"});
  EXPECT_TRUE(FileManager::fileExists(path(".zodios.plist")));

  store->saveOneCrash(record("aaa", 1));
  pf::testing::writeFile(path(".crash_orphan.data"), "x");
  store->deleteAllInvalidCrashes();
  store->waitForPendingJobs();
  // The index and the file of "aaa"; the orphan is gone because no entry names it.
  EXPECT_EQ(crashFiles().size(), 2u);
  EXPECT_TRUE(store->getCrashWithMd5("aaa"));
}

TEST_F(ZodStoreTest, SelectionsForUpload) {
  auto store = openStore(dir());
  store->loadAllDatas();
  EXPECT_TRUE(store->getAllCrashed(0).empty());
  EXPECT_TRUE(store->getCrashesNeedUpload(0).empty());
  for (int i = 0; i < 5; ++i) store->saveOneCrash(record("n" + std::to_string(i), 1000 + i));
  EXPECT_EQ(store->getAllCrashed(2).size(), 2u);
  // A limit above the number of records gives all five.
  EXPECT_EQ(store->getAllCrashed(9).size(), 5u);
  EXPECT_EQ(store->getCrashesNeedUpload(4).size(), 4u);

  const std::int64_t now = static_cast<std::int64_t>(pf::Clock::now() * 1000);
  // Uploaded today: never picked again the same day; uploaded with nothing
  // new: never picked; uploaded earlier with news: picked.
  auto today = record("today", now);
  auto old = record("old", now - 2 * kDay);
  auto oldNews = record("oldNews", now - 2 * kDay);
  for (auto& r : {today, old, oldNews}) store->saveOneCrash(r);
  store->updateOneCrash(today, true);
  store->updateOneCrash(old, true);
  // The changed dcount is what sets this record apart from "old": both have the same time and are
  // updated with true, but only this one still has news.
  oldNews->dcount = 2;
  store->updateOneCrash(oldNews, true);
  today->dcount = 1;
  store->updateOneCrash(today, true);
  // These were never uploaded and would compete for the four places. The throwaway records work
  // because deletion goes by the hash.
  for (int i = 0; i < 5; ++i) store->deleteCrash(record("n" + std::to_string(i), 0));
  auto picked = store->getCrashesNeedUpload(4);
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0]->hash.string(), "oldNews");
  auto del = store->getCrashesNeedDel();
  // "old" is uploaded, has nothing new and is from an earlier day. The other two each miss one of
  // these conditions.
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0]->hash.string(), "old");
}

TEST_F(ZodStoreTest, LatestCrashNeedsAPositiveTime) {
  auto store = openStore(dir());
  store->saveOneCrash(record("a", 0));
  // A later third argument does not help: while the second one is 0 the record is passed over.
  store->saveOneCrash(record("b", 0, 1700000005000));
  EXPECT_FALSE(store->getLatestCrash());
  store->saveOneCrash(record("c", 7, 1700000009000));
  auto latest = store->getLatestCrash();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->hash.string(), "c");
}

TEST_F(ZodStoreTest, CorruptRecordLosesEntryAndFileMissingOneKeepsEntry) {
  auto store = openStore(dir());
  store->saveOneCrash(record("bad", 1));
  store->saveOneCrash(record("gone", 1, 1700000003000));
  // Both names are fetched now, since the entry for "bad" is gone after the failed read.
  const std::string badFile = store->metaFor("bad")->fileText();
  const std::string goneFile = store->metaFor("gone")->fileText();
  pf::testing::writeFile(path(badFile), "not an archive");
  FileManager::removeItem(path(goneFile));
  // Both reads fail alike; what differs is the index afterwards. Bytes that do not decode cost the
  // entry and the file, while a file that is absent keeps its entry.
  EXPECT_FALSE(store->getCrashWithMd5("bad"));
  EXPECT_FALSE(store->getCrashWithMd5("gone"));
  store->waitForPendingJobs();
  EXPECT_FALSE(store->metaFor("bad"));
  EXPECT_FALSE(FileManager::fileExists(path(badFile)));
  EXPECT_TRUE(store->metaFor("gone"));
  // Repeats the check from disk, so the removal has reached the saved index and not only memory.
  store = restart(store);
  EXPECT_FALSE(store->metaFor("bad"));
  EXPECT_TRUE(store->metaFor("gone"));
}

TEST_F(ZodStoreTest, RecordsOfOneSecondKeepTheirOwnFiles) {
  auto store = openStore(dir());
  for (const char* h : {"a", "b", "c"}) store->saveOneCrash(record(h, 1, 1700000000000));
  const std::string fa = store->metaFor("a")->fileText();
  // Taking off five characters removes ".data", so a name X.data becomes X_2.data and then
  // X_3.data.
  EXPECT_EQ(store->metaFor("b")->fileText(), fa.substr(0, fa.size() - 5) + "_2.data");
  EXPECT_EQ(store->metaFor("c")->fileText(), fa.substr(0, fa.size() - 5) + "_3.data");
  store = restart(store);
  // Each file decodes to its own hash, so none was written over another.
  for (const char* h : {"a", "b", "c"}) EXPECT_EQ(store->getCrashWithMd5(h)->hash.string(), h);
}

TEST_F(ZodStoreTest, IndexNamesOutsideTheStoreAreNeitherReadNorRemoved) {
  pf::testing::TempDir outside;
  const std::string victim = FileManager::joinPath(outside.path(), ".crash_victim.data");
  auto store = openStore(dir());
  auto r = record("x", 1);
  pf::testing::writeFile(victim, std::string());
  {
    const pf::Data bytes = r->encodeData();
    // The file outside holds a valid encoding of this very record, so a refused read is due to its
    // location and not to its contents.
    pf::testing::writeFile(victim, std::string(bytes.begin(), bytes.end()));
  }
  // A hand-made index whose entry points out of the folder.
  auto meta = std::make_shared<ZodCrashMetaData>();
  meta->md5 = "x";
  // Climbs one level and goes down into the other temporary folder, which reaches the file when
  // both folders have the same parent.
  meta->file = "../" + FileManager::lastPathComponent(outside.path()) + "/.crash_victim.data";
  // The index maps each hash to its encoded entry, here built by hand in the same form.
  pf::Value index = pf::Value::dictionary({{"x", pf::Value(meta->encodeData())}});
  pf::Data plist = pf::PropertyList::write(index, pf::PlistFormat::Xml);
  pf::testing::writeFile(path(".crash_meta.data"), std::string(plist.begin(), plist.end()));
  store->loadAllDatas();
  EXPECT_FALSE(store->getCrashWithMd5("x"));
  EXPECT_TRUE(store->getAllCrashed(5).empty());
  store->deleteCrash(r);
  // A queued removal would have run by the end of this wait, so the file's presence afterwards is
  // conclusive.
  store->waitForPendingJobs();
  EXPECT_TRUE(FileManager::fileExists(victim));
}

TEST_F(ZodStoreTest, LaunchRecordsAreWrittenAtOnceAndOnlyWhenChanged) {
  auto store = openStore(dir());
  std::atomic<int> listWrites{0};
  store->setWriteFilterForTesting([&](const std::string& p) {
    // Only the launch list counts here; writes of other files pass uncounted.
    if (p.ends_with(".user_info.data")) ++listWrites;
    return true;
  });
  auto one = std::make_shared<ZodSummaryInfo>();
  one->userid = "u1";
  auto two = std::make_shared<ZodSummaryInfo>();
  two->userid = "u2";
  store->saveOneData(one);
  store->saveOneData(two);
  store->waitForPendingJobs();
  const int afterSaves = listWrites.load();
  // At least one, because the test does not fix how many writes two saves may take.
  EXPECT_GE(afterSaves, 1);
  store->persistAllUserInfoDatas();
  store->waitForPendingJobs();
  EXPECT_EQ(listWrites.load(), afterSaves);  // unchanged: not rewritten

  store = restart(store);
  ASSERT_EQ(store->getCurrSize(), 2);
  EXPECT_EQ(store->getAllDatas()[1]->userid.string(), "u2");
  store->deleteDatas({store->getAllDatas()[0]});
  store = restart(store);
  ASSERT_EQ(store->getCurrSize(), 1);
  store->deleteAllUserDatas();
  store = restart(store);
  EXPECT_EQ(store->getCurrSize(), 0);

  // An unreadable element is dropped, the rest kept.
  pf::Value list = pf::Value::array({pf::Value(pf::Data{'b', 'a', 'd'}), pf::Value(one->encodeData())});
  pf::Data plist = pf::PropertyList::write(list, pf::PlistFormat::Xml);
  // Closed before the file is replaced, so the old store cannot write over the prepared bytes.
  store.reset();
  pf::testing::writeFile(path(".user_info.data"), std::string(plist.begin(), plist.end()));
  store = openStore(dir());
  store->loadAllDatas();
  ASSERT_EQ(store->getCurrSize(), 1);
  EXPECT_EQ(store->getAllDatas()[0]->userid.string(), "u1");
}

TEST_F(ZodStoreTest, StrategyIsKeptAcrossRunsAndDropped) {
  auto store = openStore(dir());
  auto s = std::make_shared<ZodLocalStrategy>();
  s->enable = false;
  s->setStrategylastUpdateTime(99);
  store->saveCommonStrategy(s);
  // The same object comes back: the saved strategy is held in memory and not read from disk again.
  EXPECT_EQ(store->loadCommonStrategyFile().get(), s.get());
  store->waitForPendingJobs();
  store.reset();
  store = openStore(dir());
  auto loaded = store->loadCommonStrategyFile();
  // Compared by value, since a new store has to build its own object from the file.
  EXPECT_TRUE(loaded->isEqual(s.get()));
  store->deleteCommonStrategy();
  store->waitForPendingJobs();
  // The saved strategy had enable off, so finding it on proves that the defaults are back.
  EXPECT_TRUE(store->loadCommonStrategyFile()->enable);
  EXPECT_FALSE(FileManager::fileExists(path(".new_strategy.data")));
  // Corrupt strategy file: defaults.
  pf::testing::writeFile(path(".new_strategy.data"), "garbage");
  store.reset();
  store = openStore(dir());
  EXPECT_EQ(store->loadCommonStrategyFile()->strategylastUpdateTime(), 0);
}

// Failing the Nth file write of a save, an update or a deletion: the next run
// finds the old or the new record, never an entry whose file does not decode.
TEST_F(ZodStoreTest, FailedWritesNeverLeaveABrokenEntry) {
  enum class Op { Save, Update, Delete };
  for (Op op : {Op::Save, Op::Update, Op::Delete}) {
    // Three write positions for each of the three operations make nine runs, each in a folder of
    // its own.
    for (int failAt = 1; failAt <= 3; ++failAt) {
      SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << " write " << failAt);
      pf::testing::TempDir where;
      {
        auto store = openStore(where.path());
        store->saveOneCrash(record("keep", 1));
        store->saveOneCrash(record("old", 1, 1700000004000));
        store->waitForPendingJobs();
        std::atomic<int> n{0};
        // Turns down exactly one write: with failAt 2 the first passes, the second fails and the
        // third passes again. failAt is copied into the filter while n is shared with it.
        store->setWriteFilterForTesting([&, failAt](const std::string&) { return ++n != failAt; });
        // Same hash and time as the stored record but another call stack, so the old and the new
        // version can be told apart after the restart.
        auto r = record("old", 2, 1700000004000);
        r->callStack = "new";
        if (op == Op::Save) store->saveOneCrash(record("fresh", 3, 1700000008000));
        if (op == Op::Update) store->updateOneCrash(r, true);
        if (op == Op::Delete) store->deleteCrash(r);
        // n is destroyed before the store, so no write may still be queued when the scope ends, or
        // the filter would use a dead counter.
        store->waitForPendingJobs();
      }
      auto next = openStore(where.path());
      next->loadAllDatas();
      next->deleteAllInvalidCrashes();
      for (const char* h : {"keep", "old", "fresh"}) {
        auto meta = next->metaFor(h);
        // A missing entry is a permitted outcome, for instance when the save itself failed. An
        // entry that is there must decode.
        if (!meta) continue;
        auto got = next->getByMeta(meta);
        ASSERT_TRUE(got) << h;
        if (std::string(h) == "old") {
          EXPECT_TRUE(got->callStack.string() == "new" || got->callStack.string() == "0 main old");
        }
      }
      // No operation touches this record, so it has to survive every failed write.
      EXPECT_TRUE(next->metaFor("keep"));
      next->waitForPendingJobs();
    }
  }
}

// The store's own files, damaged before a start: one that cannot be read is
// left as it is while the run goes on in memory, one that does not parse is
// set aside with its bytes before it is written anew.
TEST_F(ZodStoreTest, StoreFilesThatCannotBeReadStayAndUnparsableOnesAreSetAside) {
  {
    auto store = openStore(dir());
    store->saveOneCrash(record("old", 1));
    store->saveOneData(std::make_shared<ZodSummaryInfo>());
    store->waitForPendingJobs();
  }
  const std::string index = path(".crash_meta.data");
  const std::string launches = path(".user_info.data");
  const std::string indexBytes = pf::testing::readFile(index);
  // Cutting the list after 40 bytes leaves a file that can be read but not parsed, the opposite of
  // the index below.
  const std::string cut = pf::testing::readFile(launches).substr(0, 40);
  pf::testing::writeFile(launches, cut);
  // Only the index is affected: it is reported as unreadable while the launch list is read as
  // usual.
  KeptFiles::setReadFaultForTesting([&](const std::string& p) { return p == index ? EACCES : 0; });
  pf::LogCapture log;
  auto store = openStore(dir());
  store->loadAllDatas();
  // The fault ends before anything is saved. The index still has to stay untouched afterwards, so
  // the store must go by the failure at loading and not by whether the file is readable now.
  KeptFiles::setReadFaultForTesting(nullptr);
  EXPECT_EQ(store->getCurrSize(), 0);
  ASSERT_TRUE(store->saveOneCrash(record("new", 2)));
  ASSERT_TRUE(store->saveOneData(std::make_shared<ZodSummaryInfo>()));
  store->waitForPendingJobs();
  EXPECT_TRUE(store->metaFor("new"));  // in memory
  EXPECT_EQ(pf::testing::readFile(index), indexBytes);
  // The damaged bytes are kept under a name of their own, so writing the new list does not destroy
  // them.
  EXPECT_EQ(pf::testing::readFile(launches + ".corrupt"), cut);
  int held = 0;
  int setAside = 0;
  for (const std::string& line : log.lines()) {
    // Each comparison adds 0 or 1, so the sums are the numbers of matching lines.
    held += line.find(index) != std::string::npos && line.find("Permission denied") != std::string::npos;
    setAside += line.find(launches) != std::string::npos && line.find("set aside") != std::string::npos;
  }
  // One line for each file, even though later saves concern the same files.
  EXPECT_EQ(held, 1);
  EXPECT_EQ(setAside, 1);
  store.reset();
  // The note of which files are held outlives the store, as it belongs to the process. Clearing it
  // stands in for the new process of a real restart.
  KeptFiles::forgetHeldFilesForTesting();
  auto next = openStore(dir());
  next->loadAllDatas();
  EXPECT_TRUE(next->metaFor("old"));
  // The one launch record saved in the second run; the cut list contributed nothing.
  EXPECT_EQ(next->getCurrSize(), 1);
}

// The child of the next test: writes the launch list and is killed after its
// temporary is written, before the rename.
TEST(ZodStoreKillChild, WritesTheLaunchListAndIsKilledBeforeTheRename) {
  const char* folder = std::getenv("ZOD_STORE_KILL_DIR");
  // In an ordinary run the variable is not set and the test skips itself, so only the parent test
  // below reaches the kill.
  if (!folder) GTEST_SKIP() << "run by the test that kills it";
  // SIGKILL cannot be caught, so no destructor or exit handler gets to tidy up. The hook has to be
  // in place before the store's first write.
  KeptFiles::setBeforeRenameHookForTesting(
      [](const std::string&, const std::string&) { ::kill(::getpid(), SIGKILL); });
  auto store = openStore(folder);
  store->loadAllDatas();
  store->saveOneData(std::make_shared<ZodSummaryInfo>());
  // Keeps the process alive until the queue thread reaches the hook; it is not expected to return.
  store->waitForPendingJobs();
}

TEST_F(ZodStoreTest, AWriteKilledBeforeItsRenameLeavesNoTemporaryAfterTheNextStart) {
  {
    auto store = openStore(dir());
    // Puts a complete launch list on disk, which the killed write must leave as it is.
    store->saveOneData(std::make_shared<ZodSummaryInfo>());
    store->waitForPendingJobs();
  }
  const std::string before = pf::testing::readFile(path(".user_info.data"));
  // A program of its own (this one, re-run for the child test above): the
  // store's writer runs on a queue thread that a fork would not copy.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {exe, "--gtest_filter=ZodStoreKillChild.*"};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so that vector must not change or go away before
  // the spawn. The same holds for env and envp.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The folder travels in the environment, and its presence there is what switches the child test
  // on.
  std::vector<std::string> env = {"ZOD_STORE_KILL_DIR=" + dir()};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so 0 is the success to check for.
  ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child that was skipped or ended normally would prove nothing, so the test goes on only if
  // the signal killed it.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  auto temporaries = [&] {
    int n = 0;
    for (const auto& name : FileManager::contentsOfDirectory(dir())) n += KeptFiles::isAtomicWriteTemporaryName(name);
    return n;
  };
  // Shows that the kill fell between writing the temporary file and renaming it.
  ASSERT_EQ(temporaries(), 1);

  auto next = openStore(dir());  // the next start
  // Opening the store is enough to remove the leftover; loading comes only afterwards.
  EXPECT_EQ(temporaries(), 0);
  // The rename never took place, so the list is still the earlier one, byte for byte.
  EXPECT_EQ(pf::testing::readFile(path(".user_info.data")), before);
  next->loadAllDatas();
  EXPECT_EQ(next->getCurrSize(), 1);
}

}  // namespace
}  // namespace zod
