// The extension exception upload against the collection-server stand-in:
// "105" records with their extension values, the outcomes and what they do
// to the stored files, and one send at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "Zod/upload/internal/ZodCrashReporterLiteException.h"
#include "Zod/upload/ZodExtensionExceptionManager.h"
#include "Zod/upload/internal/ZodExtensionSandboxManager.h"
#include "platform/foundation/FileManager.h"
#include "tests/Zod/crashhandler/ZodUploadTestSupport.h"

namespace zod::testing {
namespace {

using Lite = ZodCrashReporterLiteException;
using Record = sim::ZodCollector::ExceptionRecord;

// Fills the fields that the upload sends as E1 to E7; withDevice adds the five that go as E8 to
// E12. The bundle id differs from the test app's own, so a value taken from the uploading process
// instead of the record would show up.
std::shared_ptr<Lite> liteRecord(const std::string& name, double timeMs, bool withDevice) {
  auto r = std::make_shared<Lite>();
  r->setName(name);
  r->setReason("reason of " + name);
  r->setCallStack("0 Ext 0x10 f + 1\n1 Ext 0x20 g + 2");
  r->setThreadName("worker");
  r->setBundleId("com.brenoxa.test.widget");
  r->setProcessName("Widget");
  r->setCpuArch("arm64");
  r->setExecUUID("00112233445566778899aabbccddeeff");
  r->setBaseAddr("0x0000000100000000");
  r->setAppVersion("2.1(37)");
  r->setTypeString("TodayExtension");
  r->setTime(timeMs);
  if (withDevice) {
    r->setSystemName("iOS");
    r->setSystemVersion("17.2");
    r->setDeviceName("Phone");
    r->setModel("iPhone15,2");
    r->setScreenBoundsString("{{0, 0}, {393, 852}}");
  }
  return r;
}

class ZodExtensionUploadTest : public ::testing::Test {
 protected:
  // The order matters: the strategy is in force before the manager is used, and the identifier is
  // set before availability is asked, because the store keeps its first answer.
  ZodExtensionUploadTest() {
    world_.strategyInForce();
    manager()->setAppGroupIdentifier("group.com.brenoxa");
    EXPECT_TRUE(manager()->isAppGroupAvailable());
  }
  static std::shared_ptr<ZodExtensionExceptionManager> manager() {
    return ZodExtensionExceptionManager::sharedManager();
  }
  static ZodExtensionSandboxManager& store() { return ZodExtensionSandboxManager::sharedManager(); }
  static std::string folder() { return store().appGroupDirectoryPath(); }
  static std::vector<std::string> filesNow() { return pf::FileManager::contentsOfDirectory(folder()); }
  // The reply is handled after checkAndUpload has returned, so tests wait here before they look at
  // what happened to the files.
  bool idle() { return UploadWorld::until([] { return !manager()->uploading(); }); }
  // Finds a record by the exception name, so tests do not depend on the order in which files were
  // read. Gives null when there is none; the pointer leads into the caller's vector and is valid
  // only while that lives.
  static const Record* named(const std::vector<Record>& records, const std::string& name) {
    auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.exceptionType == name; });
    return it == records.end() ? nullptr : &*it;
  }

  UploadWorld world_;
};

TEST_F(ZodExtensionUploadTest, StoredRecordsGoAsOneRequestOf105RecordsAndAreDeletedOnResultZero) {
  ASSERT_TRUE(store().writeException(liteRecord("Plain", 1700000000001.0, false)));
  ASSERT_TRUE(store().writeException(liteRecord("Device", 1700000000002.0, true)));
  // A damaged file yields no record; the check goes on and it leaves with the rest.
  pf::testing::writeFile(folder() + "/.crash_damaged.data", "not an archive");
  ASSERT_EQ(filesNow().size(), 3u);

  manager()->checkAndUpload();
  // The flag and the file list are already set when checkAndUpload returns.
  EXPECT_TRUE(manager()->uploading());
  // The damaged file is counted too, although only two records are sent, and that is how it comes
  // to be deleted with the others.
  EXPECT_EQ(manager()->uploadingFiles().size(), 3u);
  const auto requests = world_.accepted(630, 1);
  ASSERT_EQ(requests.size(), 1u);
  const auto& records = requests[0].records;
  ASSERT_EQ(records.size(), 2u);
  // The header names the app that sends, while E1 below names the extension that crashed.
  EXPECT_EQ(requests[0].header.at("bundleId"), "com.brenoxa.test");

  const Record* plain = named(records, "Plain");
  const Record* device = named(records, "Device");
  ASSERT_TRUE(plain && device);
  for (const Record* r : {plain, device}) {
    EXPECT_EQ(r->crashType, "105");
    EXPECT_EQ(r->threadName, "worker");
    EXPECT_EQ(r->callStack, "0 Ext 0x10 f + 1\n1 Ext 0x20 g + 2");
    // The length of a UUID in text form: 32 hex digits and four hyphens.
    EXPECT_EQ(r->expUid.size(), 36u);
    EXPECT_EQ(r->valueMap.at("E1"), "com.brenoxa.test.widget");
    EXPECT_EQ(r->valueMap.at("E2"), "Widget");
    EXPECT_EQ(r->valueMap.at("E3"), "arm64");
    EXPECT_EQ(r->valueMap.at("E4"), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(r->valueMap.at("E5"), "0x0000000100000000");
    EXPECT_EQ(r->valueMap.at("E6"), "2.1(37)");
    EXPECT_EQ(r->valueMap.at("E7"), "TodayExtension");
  }
  EXPECT_EQ(plain->causedBy, "reason of Plain");
  // The record's floating time arrives as a whole number of milliseconds.
  EXPECT_EQ(plain->cashTime, 1700000000001);
  // Device fields that were not set leave their keys out altogether instead of sending empty
  // values.
  for (const char* key : {"E8", "E9", "E10", "E11", "E12"}) EXPECT_EQ(plain->valueMap.count(key), 0u) << key;
  EXPECT_EQ(device->valueMap.at("E8"), "iOS");
  EXPECT_EQ(device->valueMap.at("E9"), "17.2");
  EXPECT_EQ(device->valueMap.at("E10"), "Phone");
  EXPECT_EQ(device->valueMap.at("E11"), "iPhone15,2");
  EXPECT_EQ(device->valueMap.at("E12"), "{{0, 0}, {393, 852}}");

  // Files are removed only once the reply is in, so the folder means nothing before the manager is
  // idle.
  ASSERT_TRUE(idle());
  EXPECT_TRUE(filesNow().empty());
  EXPECT_TRUE(manager()->uploadingFiles().empty());
  EXPECT_FALSE(manager()->httpRequest());
  EXPECT_TRUE(world_.log().contains("<INFO> Ruzar: ExtensionExceptionManager start upload exceptions"));
  EXPECT_TRUE(world_.log().contains("<INFO> Ruzar: ExtensionExceptionManager: http request finished"));
  EXPECT_TRUE(world_.log().containsFragment(
      "<INFO> Ruzar: Extension Exceptions Manager will start processing local exceptions ("));
  EXPECT_TRUE(world_.log().containsFragment("<INFO> Ruzar: Extension Exceptions Manager found exception: "));
}

TEST_F(ZodExtensionUploadTest, OnlyTheFilesListedAtTheStartAreDeleted) {
  ASSERT_TRUE(store().writeException(liteRecord("Early", 1700000000001.0, false)));
  manager()->checkAndUpload();
  // Written while the send is under way: not in this upload.
  ASSERT_TRUE(store().writeException(liteRecord("Late", 1700000000002.0, false)));
  ASSERT_EQ(world_.accepted(630, 1).size(), 1u);
  ASSERT_TRUE(idle());
  const auto left = filesNow();
  ASSERT_EQ(left.size(), 1u);
  // The listing gives bare names, so the folder is put in front again.
  auto late = store().exceptionFromFileURL(folder() + "/" + left[0]);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->name(), "Late");
}

TEST_F(ZodExtensionUploadTest, ACheckDuringASendDoesNothing) {
  ASSERT_TRUE(store().writeException(liteRecord("Once", 1700000000001.0, false)));
  manager()->checkAndUpload();
  ASSERT_TRUE(manager()->uploading());
  manager()->checkAndUpload();
  // The direct way in is closed during a send as well: "Direct" is neither sent on its own nor
  // added to the request under way, as the two counts of one below show.
  manager()->upload({manager()->packageDataWithException(liteRecord("Direct", 1.0, false))}, std::nullopt);
  ASSERT_TRUE(idle());
  EXPECT_EQ(world_.collector().received().size(), 1u);
  ASSERT_EQ(world_.collector().accepted(630).size(), 1u);
  EXPECT_EQ(world_.collector().accepted(630)[0].records.size(), 1u);
  // Nothing left: a new check sends nothing.
  manager()->checkAndUpload();
  // With an empty folder the check never raises the flag, so there is nothing to wait for.
  EXPECT_FALSE(manager()->uploading());
  EXPECT_EQ(world_.collector().received().size(), 1u);
}

TEST_F(ZodExtensionUploadTest, ARefusalOrAFailureKeepsTheFiles) {
  struct Case {
    const char* name;
    sim::ZodCollector::ReplyPlan plan;
    sim::ZodCollector::Faults faults;
    const char* line;
  };
  // Two kinds of failure: a reply that arrives but carries result 3, and an HTTP status of 500.
  // The first is logged as a warning, the second as an error.
  sim::ZodCollector::ReplyPlan refused;
  refused.result = 3;
  sim::ZodCollector::Faults serverError;
  serverError.httpStatus = 500;
  const Case cases[] = {
      {"non-zero result", refused, {},
       "<WARN> Ruzar: ExtensionExceptionManager: failed upload the data with error code: 3"},
      {"status 500", {}, serverError, "<ERROR> Ruzar: ExtensionExceptionManager: fail to upload the data with error: "},
  };
  ASSERT_TRUE(store().writeException(liteRecord("Kept", 1700000000001.0, false)));
  // waitForRequests is given the total since the start, so the count grows over the rows and is
  // not reset.
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both settings are replaced in each row, so the refusal of the first does not linger in the
    // second.
    world_.collector().setReply(c.plan);
    world_.collector().setFaults(c.faults);
    // The same stored file is sent again in the second row, which works only because a failure
    // clears the uploading state.
    manager()->checkAndUpload();
    ++sent;
    ASSERT_TRUE(world_.collector().waitForRequests(sent));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(world_.log().containsFragment(c.line));
    EXPECT_EQ(filesNow().size(), 1u);
    // The list of files in flight is emptied although the files themselves stay for a later check.
    EXPECT_TRUE(manager()->uploadingFiles().empty());
  }
}

// A plain TEST on purpose of its setup: the fixture's constructor would set an app group, and this
// case needs none.
TEST(ZodExtensionUploadAppTest, WithoutAppGroupOrWatchSessionTheCheckDoesNothing) {
  UploadWorld world;
  world.strategyInForce();
  auto manager = ZodExtensionExceptionManager::sharedManager();
  EXPECT_FALSE(manager->wcsessionExist());
  ASSERT_TRUE(ZodExtensionSandboxManager::sharedManager().writeException(liteRecord("Stays", 1.0, false)));
  manager->checkAndUpload();
  EXPECT_FALSE(manager->uploading());
  // The record is stored and can be listed; it is only the sending that does not start.
  EXPECT_EQ(manager->allExceptions().size(), 1u);
  EXPECT_TRUE(world.collector().received().empty());
  EXPECT_FALSE(manager->saveException(pf::Value(1)));
  EXPECT_FALSE(manager->exceptionFromFileURL(""));
}

}  // namespace
}  // namespace zod::testing
