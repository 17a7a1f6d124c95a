// The crash upload against the collection-server stand-in: picking and the
// size budget, the follow-up pass, records of another version, the reply
// and failure paths, merge mode, one upload at a time, the crash listener,
// the start-up check and the manual uploader.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>

#include "Zod/upload/ZodCrashUploadHandler.h"
#include "Zod/ZodDeviceUtil.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "tests/Zod/crashhandler/ZodUploadTestSupport.h"

namespace zod::testing {
namespace {

using Records = ZodCrashUploadHandler::Records;

// Callbacks are counted in atomics, so a test may read them while another thread delivers one.
// isUploadAllowed counts the ask first and then throws, so a test that sees the count rise and
// carries on has also shown that the uploader survives an exception from its delegate.
struct RecordingDelegate : ZodCrashUploadDelegate {
  std::atomic<int> successes{0};
  std::atomic<int> failures{0};
  std::atomic<int> allowedAsks{0};
  void onCrashUploadSuccess() override { ++successes; }
  void onCrashUploadFailed() override { ++failures; }
  bool isUploadAllowed() override {
    ++allowedAsks;
    throw std::runtime_error("the embedding program's own failure");
  }
};

// The handler, the crash handler and the store are reached through shared accessors, while world_
// is built anew for each test. Uploads run in two stages: a pass picks records and marks the
// handler as uploading, then the request leaves after a delay on a clock the test moves by hand.
class ZodCrashUploadHandlerTest : public ::testing::Test {
 protected:
  explicit ZodCrashUploadHandlerTest(Network network = Network::WiFi) : world_(network) {}

  static std::shared_ptr<ZodCrashUploadHandler> handler() { return ZodCrashUploadHandler::sharedInstance(); }
  // Hands back the pointer it was given, so a caller can change the record later and update it. It
  // uses EXPECT because gtest's ASSERT macros need a function that returns void.
  static std::shared_ptr<ZodExpObj> store(const std::shared_ptr<ZodExpObj>& r) {
    EXPECT_TRUE(UploadWorld::store().saveOneCrash(r));
    return r;
  }
  // Stores `count` small records h0, h1, ... of the version in force.
  static void storeRecords(int count) {
    // The times lie one second apart (h0 at 1700000000000, h1 at 1700000001000), and the record
    // for hash h0 reports the exception type Eh0, which the tests look for in the requests.
    for (int i = 0; i < count; ++i) store(storedRecord("h" + std::to_string(i), 1700000000000 + i * 1000));
  }
  // Asks for at most 100 records and collects them in a set, so the size is the number of distinct
  // hashes and the store's order plays no part.
  static std::set<std::string> storedHashes() {
    std::set<std::string> out;
    for (const auto& r : UploadWorld::store().getAllCrashed(100)) out.insert(zodText(r->hash));
    return out;
  }
  // A failing ASSERT in here leaves this helper but not the test that called it. The same holds
  // for sendStarted.
  static void clearStore() {
    const Records all = UploadWorld::store().getAllCrashed(100);
    if (!all.empty()) {
      ASSERT_TRUE(UploadWorld::store().deleteCrashes(all));
    }
  }
  static std::set<std::string> sentTypes(const sim::ZodCollector::Received& r) {
    std::set<std::string> out;
    for (const auto& e : r.records) out.insert(e.exceptionType);
    return out;
  }
  bool idle() { return UploadWorld::until([] { return !handler()->isUploading(); }); }
  // The 630 requests once `count` have been accepted.
  std::vector<sim::ZodCollector::Received> sent(std::size_t count) { return world_.accepted(630, count); }
  // Sends what a pass started (2 s later) and waits for its outcome.
  void sendStarted() {
    // The clock moves once the send delay has been armed. An advance made before that would not
    // count towards the delay, and the request would stay unsent.
    ASSERT_TRUE(world_.advanceWhenArmed(ZodCrashUploadHandler::kSendDelaySeconds));
    ASSERT_TRUE(idle());
  }

  UploadWorld world_;
};

TEST_F(ZodCrashUploadHandlerTest, FiveStoredOnWifiSendThreeThenTheRestTwoMinutesLater) {
  storeRecords(5);
  EXPECT_TRUE(handler()->uploadCrashes());
  // The pass has chosen its records by now, but nothing leaves until the send delay has run out on
  // the test's clock.
  ASSERT_TRUE(world_.advanceWhenArmed(ZodCrashUploadHandler::kSendDelaySeconds));
  auto requests = sent(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].records.size(), 3u);
  EXPECT_EQ(requests[0].header.at("cmd"), "630");
  ASSERT_TRUE(idle());
  EXPECT_EQ(storedHashes().size(), 2u);
  EXPECT_TRUE(world_.log().contains(
      "<INFO> Ruzar: CrashUploadHandler SUCC finish crash uploading with 3 records and 3 crashes"));
  EXPECT_TRUE(world_.log().contains("Ruzar: Report crash data SUCCESS"));

  // The follow-up, 120 s after the pass, on the main queue.
  EXPECT_FALSE(world_.log().contains("<INFO> Ruzar: uplaod left crashes"));
  // The two delays are counted from the same pass and the clock has already moved by the send
  // delay, so what is left of the 120 s is 120 - 2 = 118 s.
  ASSERT_TRUE(
      world_.advanceWhenArmed(ZodCrashUploadHandler::kFollowUpSeconds - ZodCrashUploadHandler::kSendDelaySeconds));
  ASSERT_TRUE(UploadWorld::until([&] { return world_.log().contains("<INFO> Ruzar: uplaod left crashes"); }));
  // The follow-up is a fresh pass with a send delay of its own, so it has to be seen uploading
  // before sendStarted moves the clock again.
  ASSERT_TRUE(UploadWorld::until([] { return handler()->isUploading(); }));
  sendStarted();
  requests = sent(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].records.size(), 2u);
  EXPECT_TRUE(storedHashes().empty());
  // The union of both requests must hold all five types. As the requests carried 3 and 2 records,
  // this also shows that no record went out twice.
  std::set<std::string> all = sentTypes(requests[0]);
  all.merge(sentTypes(requests[1]));
  EXPECT_EQ(all, (std::set<std::string>{"Eh0", "Eh1", "Eh2", "Eh3", "Eh4"}));
}

TEST_F(ZodCrashUploadHandlerTest, TheSizeBudgetEndsTheSelectionFromTheSecondRecordOn) {
  // One record is stored per padding, in that order, and `sent` is how many of them the first
  // request should carry. The remainder must still be in the store afterwards.
  struct Case {
    const char* name;
    std::vector<std::size_t> paddings;
    std::size_t sent;
  };
  // The first record is taken whatever its size, as 40000 shows by going out alone. From the
  // second on, a record that would exceed the budget ends the selection, so of two at 20000 one is
  // sent. Four at 100 fit the budget, and there the count limit of 3 decides.
  const Case cases[] = {
      {"a large first record goes alone", {40000, 100}, 1},
      {"20000 after 20000 is over the budget", {20000, 20000}, 1},
      {"small ones fill the Wi-Fi limit", {100, 100, 100, 100}, 3},
  };
  // Runs on across the cases because the collector keeps earlier requests: the third case waits
  // for three in total and looks at the last one.
  std::size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < c.paddings.size(); ++i) {
      // The case name goes into the hash, so records of different cases can't be taken for repeats
      // of one another.
      store(storedRecord(std::string(c.name) + std::to_string(i), 1700000000000 + static_cast<std::int64_t>(i),
                         c.paddings[i]));
    }
    ASSERT_TRUE(handler()->doUpload());
    sendStarted();
    const auto all = sent(++requests);
    ASSERT_EQ(all.size(), requests);
    EXPECT_EQ(all.back().records.size(), c.sent);
    EXPECT_EQ(storedHashes().size(), c.paddings.size() - c.sent);
    // Without this, the record each case leaves behind would join the selection of the next one.
    clearStore();
  }
}

TEST_F(ZodCrashUploadHandlerTest, RecordsOfAnotherVersionAreDeletedUnsentAndOnesWithoutAVersionGo) {
  auto old = storedRecord("old", 1700000000000);
  // A23 is the entry that makes this record one of another version. It has to be changed before
  // the record is stored, since the upload reads the store.
  old->valueMap.set("A23", pf::Value("1.0(1)"));
  store(old);
  auto unversioned = storedRecord("none", 1700000001000);
  // An empty dictionary leaves no A23 at all, and a record like that is sent along with the
  // current ones.
  unversioned->valueMap = pf::Value::dictionary({});
  store(unversioned);
  store(storedRecord("now", 1700000002000));

  ASSERT_TRUE(handler()->doUpload());
  EXPECT_TRUE(world_.log().contains("<WARN> Ruzar: got hsitory crash, will not upload"));
  // Checked before the clock moves: the old record is deleted while the pass selects, not after a
  // successful send, so two of the three are left here.
  EXPECT_EQ(storedHashes(), (std::set<std::string>{"none", "now"}));
  sendStarted();
  const auto requests = sent(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(sentTypes(requests[0]), (std::set<std::string>{"Enone", "Enow"}));
  EXPECT_TRUE(storedHashes().empty());
}

TEST_F(ZodCrashUploadHandlerTest, AFailedOrRefusedUploadKeepsTheRecords) {
  struct Case {
    const char* name;
    int result;
    std::optional<int> httpStatus;
    const char* line;
  };
  const Case cases[] = {
      {"result 1", 1, std::nullopt, "<ERROR> Ruzar: CrashUploadHandler FAILED"},
      {"http 503", 0, 503, "<ERROR> Ruzar: CrashUploadHandler failed with error \nResponse data invalid ! "},
  };
  // Stored once for both cases. The second case has something to send because the first kept its
  // records.
  storeRecords(2);
  std::size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ZodCollector::ReplyPlan plan;
    plan.result = c.result;
    world_.collector().setReply(plan);
    // Reply and faults are both set afresh in each round, so the second case answers with result 0
    // and fails through its HTTP status alone.
    sim::ZodCollector::Faults faults;
    faults.httpStatus = c.httpStatus;
    world_.collector().setFaults(faults);
    // Emptied so that a failure line from the previous case can't satisfy the check below.
    world_.log().clear();
    ASSERT_TRUE(handler()->doUpload());
    sendStarted();
    // Counts requests that arrived, whereas sent() waits for accepted ones, which these need not
    // be.
    ASSERT_TRUE(world_.collector().waitForRequests(++requests));
    EXPECT_TRUE(world_.log().containsFragment(c.line));
    EXPECT_EQ(storedHashes(), (std::set<std::string>{"h0", "h1"}));
    // The request object is let go after a failure as well, and the next doUpload can start.
    EXPECT_EQ(handler()->req(), nullptr);
  }
}

TEST_F(ZodCrashUploadHandlerTest, MergeModeDeletesYesterdaysRecordsAndMarksTodaysUploaded) {
  ZodCrashHandler::sharedInstance().setExpMergeUpload(true);
  const std::int64_t todayStart = ZodDeviceUtil::getTimeOfTodayStart();
  // One hour before midnight, in milliseconds, puts the record on the day before. The other record
  // takes the present time.
  auto yesterday = storedRecord("yesterday", todayStart - 3600 * 1000);
  yesterday->dcount = 2;
  store(yesterday);
  auto today = storedRecord("today", nowMs());
  today->dcount = 1;
  store(today);

  ASSERT_TRUE(handler()->doUpload());
  sendStarted();
  const auto requests = sent(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].records.size(), 2u);
  // The crash count is the sum of the records' dcount, here 2 + 1 = 3, and not the number of
  // records.
  EXPECT_TRUE(world_.log().contains(
      "<INFO> Ruzar: CrashUploadHandler SUCC finish crash uploading with 2 records and 3 crashes"));
  EXPECT_TRUE(world_.log().contains("<INFO> Ruzar: cleaned exp with count 2"));
  EXPECT_TRUE(world_.log().contains("<INFO> Ruzar: update exp with count to 0"));

  // The record from yesterday is gone, while today's stays with its dcount set to 0 and its
  // uploaded mark on, so a repeat later in the day has a record to be merged into.
  EXPECT_EQ(storedHashes(), std::set<std::string>{"today"});
  const auto kept = UploadWorld::store().getCrashWithMd5("today");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->dcount, 0);
  EXPECT_TRUE(UploadWorld::store().metaFor("today")->uplaoded);
  // Uploaded today and no repeat since: nothing more to send.
  EXPECT_FALSE(handler()->doUpload());
}

TEST_F(ZodCrashUploadHandlerTest, NothingStartsWhileAnUploadIsInFlight) {
  storeRecords(2);
  ASSERT_TRUE(handler()->doUpload());
  // The handler counts as uploading from doUpload on, although the request itself still waits for
  // its delay.
  ASSERT_TRUE(handler()->isUploading());
  EXPECT_FALSE(handler()->doUpload());
  EXPECT_TRUE(world_.log().contains("<WARN> Ruzar: crash is uploading, will not doUpload"));
  // The direct entry point refuses too, even for a record that was handed over and is not in the
  // store.
  EXPECT_FALSE(handler()->doUploadExps({storedRecord("x", 1)}, std::nullopt, std::nullopt, false, nullptr));
  EXPECT_TRUE(world_.log().contains("<WARN> Ruzar: crash is uploading, wait"));
  EXPECT_TRUE(handler()->uploadCrashes());  // its pass finds the upload in flight
  sendStarted();
  ASSERT_EQ(sent(1).size(), 1u);
  // Looks at all requests received, not just accepted ones, so a second one started by
  // uploadCrashes would show up here.
  EXPECT_EQ(world_.collector().received().size(), 1u);
  EXPECT_TRUE(storedHashes().empty());
}

TEST_F(ZodCrashUploadHandlerTest, AReplyStrategyIsPutInForceAndSaved) {
  sim::ZodCollector::Strategy strategy;
  // Both addresses lead back to the collector, so the upload that follows the new strategy still
  // reaches it.
  strategy.url = world_.collector().syncURL();
  strategy.expUrl = world_.collector().syncURL();
  strategy.strategylastUpdateTime = 1700000000001;
  sim::ZodCollector::ReplyPlan plan;
  plan.strategy = strategy;
  world_.collector().setReply(plan);
  storeRecords(1);
  ASSERT_TRUE(handler()->doUpload());
  sendStarted();
  const auto inForce = ZodCrashModule::sharedInstance().localStrategy();
  ASSERT_NE(inForce, nullptr);
  EXPECT_EQ(inForce->expUrl(), strategy.expUrl);
  EXPECT_EQ(inForce->strategylastUpdateTime(), 1700000000001);
  // The strategy file is written by a job of the store. A second handler opened on the folder
  // before that job is done could miss it.
  UploadWorld::store().waitForPendingJobs();
  // A separate handler on the same folder plays the next start of the program: what it loads can
  // come from the file alone.
  ZodFilePersistHandler nextStart(UploadWorld::store().folderPath());
  nextStart.setVersionChangedSource([] { return false; });
  auto saved = nextStart.loadCommonStrategyFile();
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->strategylastUpdateTime(), 1700000000001);
  // The next upload goes to the strategy's address.
  storeRecords(1);
  ASSERT_TRUE(handler()->doUpload());
  // Has to be read before the upload is sent, while the request object still exists.
  EXPECT_EQ(handler()->req()->serverUrl().value_or(""), strategy.expUrl);
  sendStarted();
}

// A reported exception saved by the crash handler reaches its listener: a
// new record is sent alone, a repeat merged into a stored one is not.
TEST_F(ZodCrashUploadHandlerTest, ASavedReportedExceptionIsSentAndAMergedRepeatWaits) {
  ZodCrashHandler& crashes = ZodCrashHandler::sharedInstance();
  crashes.registCrashListerner(handler());
  crashes.setExpMergeUpload(true);
  // Two calls give reports that agree in type, error text and frame and differ just in their time,
  // which is what makes the second a repeat of the first.
  auto crash = [] {
    auto r = std::make_unique<ZodCrashData>();
    r->setTime(nowMs());
    r->setType("ReportedError");
    r->setError("went wrong");
    auto t = std::make_shared<ZodThreadInfo>();
    t->threadIndex = 0;
    t->isCrashThread = true;
    auto f = std::make_shared<ZodCrashAddrInfo>();
    f->addr = 0x1010;
    f->moduleName = "App";
    f->offset = 16;
    f->lineStr = "f";
    t->threadStacks = {f};
    r->setAllThreadInfos({t});
    r->setCrashThreadInfo(t);
    return r;
  };
  auto first = crash();
  ASSERT_TRUE(crashes.crashHapped(*first));
  // Nothing here called doUpload: saving the new record was enough, through the listener
  // registered above.
  ASSERT_TRUE(handler()->isUploading());
  sendStarted();
  auto requests = sent(1);
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].records.size(), 1u);
  EXPECT_EQ(requests[0].records[0].exceptionType, "ReportedError");

  auto repeat = crash();
  // Saving succeeds again, but the record is merged into the one that merge mode kept after its
  // upload, so no upload starts.
  ASSERT_TRUE(crashes.crashHapped(*repeat));
  EXPECT_FALSE(handler()->isUploading());
  EXPECT_TRUE(world_.log().contains("<INFO> Ruzar: Crash merge upload trigger is on, it will be uploaded tomorrow!"));
  EXPECT_EQ(world_.collector().received().size(), 1u);
}

TEST_F(ZodCrashUploadHandlerTest, StartUpCheck) {
  EXPECT_FALSE(handler()->expExist());
  storeRecords(1);
  EXPECT_TRUE(handler()->expExist());

  // Merge mode: a record uploaded before today without a repeat since is
  // dropped by the check.
  clearStore();
  ZodCrashHandler::sharedInstance().setExpMergeUpload(true);
  // One second before today's start is enough to make the record one of an earlier day.
  auto stale = storedRecord("stale", ZodDeviceUtil::getTimeOfTodayStart() - 1000);
  store(stale);
  stale->dcount = 1;  // uploaded, with a repeat since: it stays
  ASSERT_TRUE(UploadWorld::store().updateOneCrash(stale, true));
  EXPECT_TRUE(handler()->expExist());
  // The record is the same in both rounds apart from dcount: with 1 it is kept, with 0 it is
  // dropped.
  stale->dcount = 0;
  ASSERT_TRUE(UploadWorld::store().updateOneCrash(stale, true));
  // This check changes the store: besides answering false it deletes the stale record, as the next
  // line confirms.
  EXPECT_FALSE(handler()->expExist());
  EXPECT_TRUE(storedHashes().empty());
}

TEST_F(ZodCrashUploadHandlerTest, ManualUploadDecodesArchivedRecordsAndTellsItsDelegate) {
  auto archived = storedRecord("manual", 1700000000000);
  const pf::Data bytes = archived->encodeData();
  // Three entries, each taking another path: a real archive, a string that is no data at all, and
  // four bytes that are data but no archive. The last two are logged with different messages and
  // skipped.
  pf::Value datas = pf::Value::array();
  datas.push(pf::Value(bytes));
  datas.push(pf::Value("not bytes"));
  datas.push(pf::Value(pf::Data{'n', 'o', 'p', 'e'}));
  auto delegate = std::make_shared<RecordingDelegate>();

  ZodCrashManualUploader& manual = ZodCrashManualUploader::sharedInstance();
  const std::string bundle = ZodModelBase::getDefualtAnaModel().bundleId().value_or("");
  const std::string version = ZodModelBase::getDefualtAnaModel().appVersion().value_or("");
  ASSERT_TRUE(manual.uploadCrashDatas(datas, bundle, version, delegate));
  EXPECT_TRUE(world_.log().contains("<ERROR> Ruzar: error got nsdata when doUplaodCrashDatas"));
  EXPECT_TRUE(world_.log().contains("<ERROR> Ruzar: error setEncodeData when doUplaodCrashDatas"));
  // In flight: another program is told later.
  auto waiting = std::make_shared<RecordingDelegate>();
  // The answer is no while the upload runs, but the delegate is remembered, and it is asked once a
  // later upload has failed.
  EXPECT_FALSE(manual.isUploadCrashAllowed(waiting));
  sendStarted();
  const auto requests = sent(1);
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].records.size(), 1u);
  EXPECT_EQ(requests[0].records[0].exceptionType, "Emanual");
  EXPECT_EQ(requests[0].header.at("bundleId"), bundle);
  EXPECT_EQ(requests[0].header.at("productVersion"), version);
  EXPECT_EQ(delegate->successes.load(), 1);
  EXPECT_EQ(waiting->allowedAsks.load(), 0);  // only after a failure

  // A failed manual upload: its delegate and the waiting one are told.
  sim::ZodCollector::Faults faults;
  faults.httpStatus = 500;
  world_.collector().setFaults(faults);
  ASSERT_TRUE(manual.uploadCrashDatas(datas, bundle, version, delegate));
  sendStarted();
  EXPECT_EQ(delegate->failures.load(), 1);
  // Polled, because the waiting delegate may be asked after the handler has already gone idle.
  ASSERT_TRUE(UploadWorld::until([&] { return waiting->allowedAsks.load() == 1; }));
  EXPECT_TRUE(manual.isUploadCrashAllowed(waiting));

  // Nothing that decodes: nothing starts.
  pf::Value nothing = pf::Value::array();
  nothing.push(pf::Value("x"));
  // The result is true if at least one entry decodes. A list of undecodable entries and an empty
  // list both give false and leave the handler idle.
  EXPECT_FALSE(manual.uploadCrashDatas(nothing, bundle, version, delegate));
  EXPECT_FALSE(manual.uploadCrashDatas(pf::Value::array(), bundle, version, delegate));
  EXPECT_FALSE(handler()->isUploading());
}

// Runs the same set-up with the network set to cellular, which has to be chosen when world_ is
// built.
class ZodCrashUploadCellularTest : public ZodCrashUploadHandlerTest {
 protected:
  ZodCrashUploadCellularTest() : ZodCrashUploadHandlerTest(Network::Cellular) {}
};

TEST_F(ZodCrashUploadCellularTest, OneRecordAtATimeOffWifi) {
  storeRecords(2);
  ASSERT_TRUE(handler()->doUpload());
  sendStarted();
  const auto requests = sent(1);
  ASSERT_EQ(requests.size(), 1u);
  // Off Wi-Fi the limit is one record, so of the two stored one goes and one stays, where Wi-Fi
  // would have taken both.
  EXPECT_EQ(requests[0].records.size(), 1u);
  EXPECT_EQ(storedHashes().size(), 1u);
}

}  // namespace
}  // namespace zod::testing
