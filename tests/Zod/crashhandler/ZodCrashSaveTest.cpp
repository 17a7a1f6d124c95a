// Saving a crash record: the last-crash keys, the short-name filters, the
// upload record's fields and value keys, the attach-log cut, the record
// hash, and merging repeats in the store.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodModelBase.h"
#include "Zod/crash/UnityUncaughtException.h"
#include "Zod/crash/ZodCustomizedException.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/protocol/ZodExpObj.h"
#include "platform/foundation/Log.h"
#include "tests/support/TestSupport.h"

namespace zod {
namespace {

// Saves hand-built crash records through the shared crash handler into a temporary store, then
// checks the returned upload record and the store's contents. crash() supplies a record with fixed
// type, error and frames, tests vary it or its settings and environment, and save() returns null
// when the record is refused. A refusal by the name filters still leaves the last-crash keys
// written. Listener calls are tested through crashHapped, the handler's other entry point. The
// store must be attached to the handler before a save and detached before it is destroyed.
std::shared_ptr<const ZodCrashAddrInfo> frame(int index, std::uint64_t offset, std::string line = "f") {
  auto f = std::make_shared<ZodCrashAddrInfo>();
  f->index = index;
  f->addr = 0x1000 + offset;
  f->moduleName = "App";
  f->offset = offset;
  f->lineStr = std::move(line);
  return f;
}

// Index and name later form the key in allStacks, so an empty name leaves just the number.
std::shared_ptr<ZodThreadInfo> thread(int index, std::optional<std::string> name, bool crashed,
                                      ZodThreadInfo::Frames frames = {}) {
  auto t = std::make_shared<ZodThreadInfo>();
  t->threadIndex = index;
  t->threadName = std::move(name);
  t->isCrashThread = crashed;
  t->threadStacks = std::move(frames);
  return t;
}

// The marker keeps a nil or non-string value from passing as an empty string. It also differs from
// "nil", which the handler can save as real text.
std::string savedText(const pf::Value& v) { return v.isString() ? v.string() : std::string("<none>"); }

// Keeps the records in the order they were announced, so told[2] belongs to the third crash.
struct Listener : ZodCrashListener {
  std::vector<std::shared_ptr<ZodExpObj>> told;
  void onCrashHappened(const std::shared_ptr<ZodExpObj>& exp) override { told.push_back(exp); }
};

class ZodCrashSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<ZodFilePersistHandler>(dir_.path());
    // Pins the answer to "did the version change" before the store loads its data.
    store_->setVersionChangedSource([] { return false; });
    store_->loadAllDatas();
    // The handler gets a plain pointer; ownership stays with the fixture.
    handler().setStoreForTesting(store_.get());
    setConsoleLogLevel(5);
  }
  void TearDown() override {
    // Pending jobs finish first, then the handler lets go of the store, and only after TearDown
    // are the members destroyed.
    store_->waitForPendingJobs();
    handler().setStoreForTesting(nullptr);
  }
  static ZodCrashHandler& handler() { return ZodCrashHandler::sharedInstance(); }

  // A crashed record of type SIGSEGV at `timeMs` with one crashed thread.
  static std::unique_ptr<ZodCrashData> crash(std::int64_t timeMs = 1700000000123) {
    auto r = std::make_unique<ZodCrashData>();
    r->setTime(timeMs);
    r->setType("SIGSEGV");
    r->setError("SEGV_MAPERR");
    r->setAddress("000000000000000000");
    // The same object serves as list entry and as crashed thread. Its frame offsets, 16 and 4096,
    // go into the record hash, so changing them breaks the expected digests.
    auto crashed = thread(2, "main", true, {frame(0, 16), frame(1, 4096)});
    r->setAllThreadInfos({crashed});
    r->setCrashThreadInfo(crashed);
    return r;
  }

  std::shared_ptr<ZodExpObj> save(ZodCrashData& record, const ZodCrashSettings& settings,
                                  const ZodCrashEnvironment& env = {}) {
    return handler().saveCrashData(record, env, settings, nullptr);
  }

  pf::testing::ScopedHome home_;
  pf::testing::TempDir dir_;
  // Declared after dir_, so it is destroyed before the object that owns its folder.
  std::unique_ptr<ZodFilePersistHandler> store_;
};

// A missing include or exclude list means no such filter. For stackNames, missing means no names
// were recorded, which is not the same as an empty list. A null line skips the log check.
struct FilterCase {
  const char* name;
  std::optional<std::vector<std::string>> include;
  std::optional<std::vector<std::string>> exclude;
  std::optional<std::vector<std::string>> stackNames;
  bool stored;
  const char* line;
};

TEST_F(ZodCrashSaveTest, ShortNameFiltersDecideWhatIsStored) {
  // Filters match parts of names: "Foo" matches "FooKit". Exclusion wins when both match. An
  // include filter lets a record without a name list through but refuses one whose list is empty.
  const std::vector<FilterCase> cases = {
      {"include part of a name", {{"Foo"}}, {}, {{"FooKit"}}, true,
       "<INFO> Ruzar: crash stack contains include shortname FooKit, will log crash"},
      {"include without match", {{"Zed"}}, {}, {{"FooKit"}}, false, nullptr},
      {"include without a name list", {{"Foo"}}, {}, std::nullopt, true, nullptr},
      {"include with an empty name list", {{"Foo"}}, {}, {std::vector<std::string>{}}, false, nullptr},
      {"exclude part of a name", {}, {{"Bar"}}, {{"MyBarLib"}}, false,
       "<WARN> Ruzar: crash stack contains exclude shortname MyBarLib, will not log crash"},
      {"both match", {{"Foo"}}, {{"Kit"}}, {{"FooKit"}}, false, nullptr},
  };
  std::int64_t time = 1700000000000;
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    pf::LogCapture log;
    // A new time per case makes the last-crash check below prove that this save wrote the key, not
    // an earlier one.
    auto record = crash(++time);
    // The list and its flag are set together; leaving both alone is what gives the case without a
    // name list.
    if (c.stackNames) {
      record->setCrashStackShortNames(*c.stackNames);
      record->setHasCrashStackShortNames(true);
    }
    ZodCrashSettings settings;
    settings.includeShortNames = c.include;
    settings.excludeShortNames = c.exclude;
    EXPECT_EQ(save(*record, settings) != nullptr, c.stored);
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line));
    }
    // The last-crash keys come before the filters.
    EXPECT_EQ(handler().getLastCrashTime(), time);
    EXPECT_TRUE(handler().hasLastCrashNeedReport());
  }
}

TEST_F(ZodCrashSaveTest, LastCloseRecordOffLeavesTheReportKey) {
  auto record = crash();
  ZodCrashSettings settings;
  // Turns off only the need-report key; the last crash time is still written.
  settings.enableLastCloseRecord = false;
  ASSERT_NE(save(*record, settings), nullptr);
  EXPECT_EQ(handler().getLastCrashTime(), 1700000000123);
  EXPECT_FALSE(handler().hasLastCrashNeedReport());
}

TEST_F(ZodCrashSaveTest, UploadRecordFields) {
  auto record = crash();
  record->setAllThreadInfos({thread(3, "worker", false), thread(4, "", false), record->crashThreadInfo()});
  // The blanks around the selector matter: they are trimmed for the stack lines but kept in the
  // A35 text.
  record->setObjcMsgData(std::string(" doSomething: "));
  auto crashed = thread(2, "main", true,
                        {frame(0, 16, "objc_msgSend + 12"), frame(1, 4096, "objc_msgSend + 40")});
  // Replaces the crashed thread, while the thread list still holds the earlier object with index
  // 2. Leaving that thread out of allStacks therefore cannot depend on comparing pointers.
  record->setCrashThreadInfo(crashed);
  record->setRegisterDatas("REGS");
  record->addUserMapData(std::string("k"), std::string("v"));
  // The second argument becomes part of the key and the first the value: "s", "ab" is saved as
  // C03_ab = "s".
  record->addSceneValue(std::string("s"), std::string("ab"));
  ZodCrashEnvironment env;
  env.appId = "appid";
  env.appVersion = "2.1(37)";
  env.serverTimeDelta = 5;
  env.extras = {{"C04_x", "y"}};
  env.backGroundTime = 7;
  const auto exp = save(*record, {}, env);
  ASSERT_NE(exp, nullptr);
  // The crash time plus the server delta: 1700000000123 + 5 = 1700000000128.
  EXPECT_EQ(exp->cashTime, 1700000000128);
  // Holds the thread's index as text, not its name "main".
  EXPECT_EQ(savedText(exp->threadName), "2");
  EXPECT_EQ(savedText(exp->causedBy), "SEGV_MAPERR");
  const std::string stack = savedText(exp->callStack);
  EXPECT_NE(stack.find("objc_msgSend (doSomething:) + 12"), std::string::npos) << stack;
  EXPECT_NE(stack.find("objc_msgSend (doSomething:) + 40"), std::string::npos) << stack;
  ASSERT_TRUE(exp->allStacks.isDictionary());
  // Keys are the index followed by the name: 3 and "worker" give "3worker", and the unnamed thread
  // gives "4".
  EXPECT_EQ(exp->allStacks.keys(), (std::vector<std::string>{"3worker", "4"}));
  EXPECT_EQ(savedText(exp->valueMap.get("A35")), "REGS\nx-detect:  doSomething: \n");
  EXPECT_EQ(savedText(exp->valueMap.get("A36")), "true");
  EXPECT_EQ(savedText(exp->valueMap.get("C03_ab")), "s");
  EXPECT_EQ(savedText(exp->valueMap.get("C04_x")), "y");
  EXPECT_EQ(savedText(exp->userMap.get("k")), "v");
  // The hash by hand: md5 of "appid" "2.1(37)" "SIGSEGV" "16" "4096".
  EXPECT_EQ(savedText(exp->hash), "AC930187A41F0FD9DC879DA07435E731");
}

TEST_F(ZodCrashSaveTest, RecordWithoutThreadOrError) {
  ZodCrashData record;
  record.setTime(1700000000000);
  record.setType("SIGSEGV");
  ZodCrashEnvironment env;
  env.appId = "appid";
  env.appVersion = "2.1(37)";
  const auto exp = save(record, {}, env);
  ASSERT_NE(exp, nullptr);
  EXPECT_EQ(savedText(exp->hash), "087FB124D4A91EE8C77B576167579083");
  // A missing error is saved as the text "nil", whereas a missing thread leaves the thread name a
  // real nil value.
  EXPECT_EQ(savedText(exp->causedBy), "nil");
  EXPECT_TRUE(exp->threadName.isNil());
  // Without a type nothing is saved.
  ZodCrashData untyped;
  EXPECT_EQ(save(untyped, {}, env), nullptr);
}

TEST_F(ZodCrashSaveTest, AttachLogIsCutByNetwork) {
  const std::string longLog(300000, 'a');
  // The limits are 200 * 1024 = 204800 on Wi-Fi and 10 * 1024 = 10240 off it. The third log is
  // exactly at the lower limit and must come through whole.
  struct Case {
    std::string log;
    bool wifi;
    std::size_t kept;
  } cases[] = {{longLog, true, 204800}, {longLog, false, 10240}, {std::string(10240, 'b'), false, 10240}};
  std::int64_t time = 1700000000000;
  for (const Case& c : cases) {
    auto record = crash(++time);
    ZodCrashSettings settings;
    settings.attachLog = c.log;
    settings.wifi = c.wifi;
    const auto exp = save(*record, settings);
    ASSERT_NE(exp, nullptr);
    EXPECT_EQ(savedText(exp->valueMap.get("attachDatas")).size(), c.kept);
  }
}

TEST_F(ZodCrashSaveTest, RepeatsMergeIntoTheStoredRecord) {
  auto listener = std::make_shared<Listener>();
  handler().registCrashListerner(listener);
  // crashHapped takes no settings argument, so merging is switched on in the handler itself; tests
  // that use save() pass mergeUpload instead.
  handler().setExpMergeUpload(true);
  const std::int64_t t1 = 1700000000001, t2 = 1700000000002, t3 = 1700000000003;
  for (std::int64_t t : {t1, t2, t3}) {
    auto record = crash(t);
    EXPECT_TRUE(handler().crashHapped(*record));
  }
  const auto all = store_->getAllCrashed(10);
  ASSERT_EQ(all.size(), 1u);
  const auto& stored = all[0];
  // The first crash stays the base record. dcount counts the repeats, not the total, so three
  // crashes give 2, and the times file lists only t2 and t3.
  EXPECT_EQ(stored->cashTime, t1);
  EXPECT_EQ(stored->dcount, 2);
  EXPECT_EQ(savedText(stored->crashType), "200");
  std::string times;
  // The attachment is looked up by name, so its position does not matter. An entry of another type
  // casts to null and is passed over.
  for (std::size_t i = 0; i < stored->attachmentList.count(); ++i) {
    auto a = stored->attachmentList.at(i).objectAs<ZodExpAttachment>();
    if (a && savedText(a->fileName) == "crash_times.log") times.assign(a->data.data().begin(), a->data.data().end());
  }
  EXPECT_EQ(times, "1700000000002;1700000000003");
  // Listeners hear of merged repeats too: three crashes give three calls although the store holds
  // one record.
  ASSERT_EQ(listener->told.size(), 3u);
  EXPECT_EQ(listener->told[2]->dcount, 2);
}

TEST_F(ZodCrashSaveTest, GameEngineRepeatMakesTheStoredType204UntilAPlainOneComes) {
  ZodCrashSettings merge;
  merge.mergeUpload = true;
  auto first = crash(1);
  ASSERT_NE(save(*first, merge), nullptr);
  auto engine = crash(2);
  engine->setExp(std::make_shared<UnityUncaughtException>("E", "r"));
  // Repeats merge only when their fingerprints agree, so this record borrows the first one's
  // frames.
  engine->setOcThreadInfo(first->crashThreadInfo());  // the same fingerprint
  EXPECT_EQ(savedText(save(*engine, merge)->crashType), "204");
  // Built with the same default frames, so it merges as well. The type follows the newest arrival:
  // 204 after the engine repeat, 200 again after this one.
  auto plain = crash(3);
  EXPECT_EQ(savedText(save(*plain, merge)->crashType), "200");
}

}  // namespace
}  // namespace zod
