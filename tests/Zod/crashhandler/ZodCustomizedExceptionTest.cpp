// Reported exceptions: the three factories, the stack a report takes, the
// record it makes, its saving with the crash type of its category, and the
// quit that ends the process once the store's writes are done.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Zod/ZodConsoleLog.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/crash/ZodCustomizedException.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/protocol/ZodExpObj.h"
#include "platform/foundation/Log.h"
#include "tests/support/TestSupport.h"

// The facade's order for a report, and its caller: exported names, so that
// the symbol lookup of backtrace finds them.
__attribute__((noinline)) std::vector<std::string> zodTestFacadeReport() {
  // The report is made without a stack, because setCallStackSymbols refuses to replace one that is
  // already there.
  auto report = zod::ZodCustomizedException::exceptionWithType(3, "N", std::nullopt, std::nullopt, {});
  report->setCallStackSymbols(zod::ZodCustomizedException::backtrace(0, 0), 1);
  std::vector<std::string> frames = report->callStackReturnSymbols;
  asm volatile("" ::: "memory");
  return frames;
}
__attribute__((noinline)) std::vector<std::string> zodTestFacadeCaller() {
  std::vector<std::string> frames = zodTestFacadeReport();
  asm volatile("" ::: "memory");
  return frames;
}

namespace zod {
namespace {

// Tells a value that is no string apart from an empty string, so a missing field shows up in a
// failed comparison.
std::string reportText(const pf::Value& v) { return v.isString() ? v.string() : std::string("<none>"); }

// Each test gets a store in its own temporary directory and lends it to the shared crash handler,
// which outlives the test. The loan therefore has to end in TearDown, before store_ is destroyed.
class ZodCustomizedExceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A death test's child (run afresh by the threadsafe style) uses the
    // parent's store.
    if (const char* parent = std::getenv(kStoreEnv)) storePath_ = parent;
    store_ = openStore();
    // Passes a bare pointer: store_ remains the owner.
    ZodCrashHandler::sharedInstance().setStoreForTesting(store_.get());
    setConsoleLogLevel(5);
  }
  void TearDown() override {
    // Pending writes are finished first, while the store and its directory still exist.
    store_->waitForPendingJobs();
    ZodCrashHandler::sharedInstance().setStoreForTesting(nullptr);
  }
  std::unique_ptr<ZodFilePersistHandler> openStore() {
    auto store = std::make_unique<ZodFilePersistHandler>(storePath_);
    store->setVersionChangedSource([] { return false; });
    store->loadAllDatas();
    return store;
  }
  // What a fresh start finds in the store.
  std::vector<std::shared_ptr<ZodExpObj>> storedRecords() {
    // Writes must have reached the disk before a second handler reads the folder. That one shares
    // no memory with store_, so a record it finds was really saved.
    store_->waitForPendingJobs();
    auto fresh = openStore();
    auto records = fresh->getAllCrashed(100);
    fresh->waitForPendingJobs();
    return records;
  }

  // A threadsafe death test runs its child as a new process, whose fixture would make a temporary
  // directory of its own. This variable carries the parent's path over, so the parent can read
  // what the child stored.
  static constexpr const char* kStoreEnv = "ZOD_TEST_PARENT_STORE";
  pf::testing::ScopedHome home_;
  pf::testing::TempDir dir_;
  // Declared after dir_ because it is initialised from it, and members are built in the order of
  // declaration. store_ comes last and so is destroyed before the directory object.
  std::string storePath_ = dir_.path();
  std::unique_ptr<ZodFilePersistHandler> store_;
};

TEST_F(ZodCustomizedExceptionTest, FactoriesRefuseMissingInput) {
  EXPECT_EQ(nullptr, ZodCustomizedException::exceptionWithNSException(nullptr, "r", {}));
  EXPECT_EQ(nullptr, ZodCustomizedException::exceptionWithNSError(nullptr, "r", {}));
  // With neither a name nor a stack there is nothing to report. Either one is enough for the
  // factory.
  EXPECT_EQ(nullptr, ZodCustomizedException::exceptionWithType(3, std::nullopt, "r", std::nullopt, {}));
  // A stack alone is enough; the Cocoa builder then has no name to go on.
  auto stackOnly = ZodCustomizedException::exceptionWithType(3, std::nullopt, "r", {{"0 a"}}, {});
  ASSERT_NE(nullptr, stackOnly);
  EXPECT_EQ(nullptr, stackOnly->packetCrashData());
  // The same input under category 4 does yield a record, with "Error" standing in for the missing
  // name.
  auto csharp = ZodCustomizedException::exceptionWithType(4, std::nullopt, "r", {{"0 a"}}, {});
  ASSERT_NE(nullptr, csharp->packetCrashData());
  EXPECT_EQ("Error", csharp->packetCrashData()->type());
}

TEST_F(ZodCustomizedExceptionTest, NameOnlyReportTakesTheCallersStack) {
  const double before = pf::Clock::now();
  auto report = ZodCustomizedException::exceptionWithType(3, "N", std::nullopt, std::nullopt, {});
  // The clock gives seconds as a double while occurTime is in whole milliseconds. The -1 leaves
  // room for rounding in the conversion.
  EXPECT_GE(report->occurTime(), static_cast<std::int64_t>(before * 1000) - 1);
  auto record = report->packetCrashData();
  ASSERT_NE(nullptr, record);
  EXPECT_EQ("N", record->type());
  EXPECT_EQ("", record->error());
  EXPECT_EQ("Customized Exception Handler", record->handler());
  EXPECT_TRUE(record->isCustomizedException());
  EXPECT_EQ(report, record->exp());
  EXPECT_EQ(report->occurTime(), record->time());

  // Skip 1 leaves out the facade's own frame: the stack starts at its caller.
  const std::vector<std::string> frames = zodTestFacadeCaller();
  // Stops here if no frames were captured, since the next lines index into the list.
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(0u, frames[0].rfind("0 ", 0)) << frames[0];
  EXPECT_NE(std::string::npos, frames[0].find("zodTestFacadeCaller")) << frames[0];
  EXPECT_EQ(std::string::npos, frames[0].find("zodTestFacadeReport")) << frames[0];
  EXPECT_EQ(0u, frames[1].rfind("1 ", 0)) << frames[1];
  EXPECT_LE(ZodCustomizedException::backtrace(3, 0).size(), 3u);
  EXPECT_LE(ZodCustomizedException::backtrace(1000, 0).size(), ZodCustomizedException::kMaxBacktraceFrames);
}

TEST_F(ZodCustomizedExceptionTest, AGivenStackIsKeptEvenOneEmptyLine) {
  auto report = ZodCustomizedException::exceptionWithType(3, "N", "R", {{""}}, {});
  // A stack of one empty line still counts as given, so the new one is turned away and false
  // returned.
  EXPECT_FALSE(report->setCallStackSymbols({{"0 x", "1 y"}}, 1));
  ASSERT_EQ(1u, report->callStackReturnSymbols.size());
  EXPECT_EQ("", report->packetCrashData()->errorStack());
  auto empty = ZodCustomizedException::exceptionWithType(3, "N", "R", {{}}, {});
  EXPECT_TRUE(empty->callStackReturnSymbols.empty());
  // Neither an empty list nor a missing one is accepted as a stack, even though this report has
  // none yet.
  EXPECT_FALSE(empty->setCallStackSymbols({{}}, 0));
  EXPECT_FALSE(empty->setCallStackSymbols(std::nullopt, 0));
}

TEST_F(ZodCustomizedExceptionTest, SkippingRenumbersOnlyCocoaFrames) {
  struct Case {
    std::uint64_t category;
    std::vector<std::string> in;
    std::uint64_t skip;
    std::vector<std::string> out;
  };
  // In the first row "0 a" is dropped and "1 b" becomes "0 b", while category 4 keeps the old
  // numbers. In the third row the empty line uses up number 0 and vanishes, so "2\tc" becomes "1
  // c" and its tab a space. A line without a number followed by a separator, such as "34x", stays
  // as it is.
  const std::vector<Case> cases = {
      {3, {"0 a", "1 b", "2 c"}, 1, {"0 b", "1 c"}},
      {4, {"0 a", "1 b", "2 c"}, 1, {"1 b", "2 c"}},
      {3, {"0 a", "", "2\tc", "reportText"}, 1, {"1 c", "reportText"}},  // an empty line keeps its place
      {3, {"7 a", "8 b"}, 0, {"7 a", "8 b"}},                 // skip 0: unchanged
      {3, {"7 a", ""}, 2, {"7 a", ""}},                       // no more than skip: unchanged
      {3, {"0 a", "12 é b", "34x"}, 1, {"0 é b", "34x"}},
  };
  for (const Case& c : cases) {
    auto report = ZodCustomizedException::initWithCategory(c.category, "N", "R");
    // The result is true for the unchanged rows too: it says that the stack was taken, not that
    // lines were skipped.
    EXPECT_TRUE(report->setCallStackSymbols(c.in, c.skip));
    EXPECT_EQ(c.out, report->callStackReturnSymbols) << c.in.size() << " lines, skip " << c.skip;
  }
}

TEST_F(ZodCustomizedExceptionTest, ReasonAndUserInfoBecomeExtraLines) {
  auto exception = std::make_shared<pf::ExceptionRecord>();
  // A real throw is needed, because the record is filled from the exception being handled and so
  // has to be taken inside the catch block.
  try {
    throw std::invalid_argument("bad arg");
  } catch (...) {
    *exception = pf::ExceptionRecord::current();
  }
  struct Case {
    std::optional<std::string> reason;
    std::vector<std::string> lines;
  };
  // A reason made up of white space adds no line. Otherwise the leading white space is cut and the
  // trailing kept, so " x\n" gives "x\n".
  const std::vector<Case> cases = {
      {std::nullopt, {}}, {" \n\t \r\n", {}}, {" x\n", {"x\n"}}, {"ok", {"ok"}}};
  for (const Case& c : cases) {
    auto report = ZodCustomizedException::exceptionWithNSException(exception, c.reason, {});
    EXPECT_EQ(c.lines, report->extraMessage);
    EXPECT_EQ("std::invalid_argument", report->name);
    EXPECT_EQ("bad arg", report->reason);
    // The stack is the one stored in the exception, not that of the code making the report.
    EXPECT_EQ(exception->callStackSymbols, report->callStackReturnSymbols);
    EXPECT_EQ(3u, report->category());
  }
  // Set after the loop, so the cases above have no user info and get at most one extra line. Here
  // the reason comes first and the described user info second.
  exception->userInfo = pf::Value::dictionary({{"k", "v"}});
  auto withInfo = ZodCustomizedException::exceptionWithNSException(exception, "ctx", pf::Value::dictionary());
  ASSERT_EQ(2u, withInfo->extraMessage.size());
  EXPECT_EQ(exception->userInfo.description(), withInfo->extraMessage[1]);
  EXPECT_TRUE(withInfo->extraInfo.isNil());

  auto report = ZodCustomizedException::initWithCategory(4, "N", "bad input");
  report->extraMessage = {"ctx", "id=7"};
  // The extra lines are joined by line breaks, put in brackets and set off from the reason by an
  // empty line.
  EXPECT_EQ("bad input\n\n***[ctx\nid=7]", report->packetCrashData()->error());
}

TEST_F(ZodCustomizedExceptionTest, ErrorReportIsNamedByDomainAndCode) {
  auto report = ZodCustomizedException::exceptionWithNSError(pf::Error::withMessage("D", 7, "Bad"), std::nullopt, {});
  EXPECT_EQ("NSError(D:7)", report->name);
  EXPECT_EQ("Bad", report->reason);
  EXPECT_TRUE(report->callStackReturnSymbols.empty());
  ASSERT_NE(nullptr, report->error);
  auto record = report->packetCrashData();
  EXPECT_EQ("NSError(D:7)", record->type());
  // Just the beginning is compared, so the record may add further text after the message.
  EXPECT_EQ(0u, record->error().rfind("Bad", 0));
}

TEST_F(ZodCustomizedExceptionTest, SharedValuesWinOverExtraInfo) {
  // The key comes first here, but in addSceneValue below the value does: "s" is found again under
  // the key C03_scene.
  ZodCrashData::expData().addUserMapData(std::string("both"), std::string("shared"));
  ZodCrashData::expData().addSceneValue(std::string("s"), std::string("scene"));
  // "both" is also in the shared data, whose value wins. "own" is a number and comes out as the
  // text "7".
  auto report = ZodCustomizedException::exceptionWithType(
      5, "N", "R", std::nullopt, pf::Value::dictionary({{"both", "caller"}, {"own", 7}}));
  auto record = report->packetCrashData();
  const ZodCrashData::StringMap users = record->userMaps();
  EXPECT_EQ("shared", users.at("both"));
  EXPECT_EQ("7", users.at("own"));
  EXPECT_EQ("s", record->sceneData().at("C03_scene"));
}

TEST_F(ZodCustomizedExceptionTest, EachCategoryIsSavedWithItsCrashType) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {3, "102"}, {4, "104"}, {5, "107"}, {6, "106"}};
  for (const auto& [category, type] : cases) {
    auto report = ZodCustomizedException::exceptionWithType(category, "Cat" + std::to_string(category), "R",
                                                             {{"0 frame"}}, {});
    // Passing false saves the report and returns, so all four categories can be stored by one
    // process.
    report->reportExceptionAndQuit(false);
  }
  const auto records = storedRecords();
  ASSERT_EQ(4u, records.size());
  std::map<std::string, std::string> typeByName;
  // Looked up by name, so the order in which the store returns the records doesn't matter.
  for (const auto& r : records) typeByName[reportText(r->exceptionType)] = reportText(r->crashType);
  for (const auto& [category, type] : cases) EXPECT_EQ(type, typeByName["Cat" + std::to_string(category)]);
  for (const auto& r : records) EXPECT_EQ("0 frame", reportText(r->callStack));
}

TEST_F(ZodCustomizedExceptionTest, OnlyAnExactReportGetsTheCodeOfItsCategory) {
  // Has the same category, name and reason as the plain report below, so a different crash type
  // can come from its C++ type alone.
  struct Lua : ZodCustomizedException {
    Lua() : ZodCustomizedException(6, "L", "r") {}
  };
  auto report = ZodCustomizedException::initWithCategory(6, "L", "r");
  auto record = report->packetCrashData();
  EXPECT_EQ("106", reportText(ZodCrashHandler::sharedInstance().generateExpUploadObj(*record)->crashType));
  record->setExp(std::make_shared<Lua>());
  EXPECT_EQ("100", reportText(ZodCrashHandler::sharedInstance().generateExpUploadObj(*record)->crashType));
  record->setExp(report);
  // The exact report is back in place, and the cleared flag by itself is enough for the general
  // code 100.
  record->setCustomizedException(false);
  EXPECT_EQ("100", reportText(ZodCrashHandler::sharedInstance().generateExpUploadObj(*record)->crashType));
  auto other = ZodCustomizedException::initWithCategory(9, "O", "r");
  record->setExp(other);
  // The flag must be set again, or the result would be 100 whatever the category. Category 9 has
  // no code of its own and gets 102, as category 3 does.
  record->setCustomizedException(true);
  EXPECT_EQ("102", reportText(ZodCrashHandler::sharedInstance().generateExpUploadObj(*record)->crashType));
}

TEST_F(ZodCustomizedExceptionTest, QuitEndsTheProcessWithStatusZeroAfterStoring) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv(kStoreEnv, storePath_.c_str(), 1);
  // Removes the variable however the test ends, even when an ASSERT returns early, so that later
  // fixtures don't open this test's store.
  struct Unset {
    ~Unset() { ::unsetenv(kStoreEnv); }
  } unset;
  // Category 7 is not supported: the report is refused with a message and nothing is stored, yet
  // the process still quits with status 0.
  EXPECT_EXIT(
      {
        auto report = ZodCustomizedException::exceptionWithType(7, "N", "R", std::nullopt, {});
        report->reportExceptionAndQuit(true);
      },
      ::testing::ExitedWithCode(0), "Not support data to report, 7, N, R.*Application quit because of N:R");
  EXPECT_TRUE(storedRecords().empty());

  EXPECT_EXIT(
      {
        auto report = ZodCustomizedException::exceptionWithType(3, "Quit", "now", {{"0 f"}}, {});
        report->reportExceptionAndQuit(true);
      },
      ::testing::ExitedWithCode(0), "Application quit because of Quit:now");
  // The child ended inside the quit and did not get to TearDown, so the record is here because the
  // quit itself waited for the store's writes.
  const auto records = storedRecords();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("Quit", reportText(records[0]->exceptionType));
  EXPECT_EQ("102", reportText(records[0]->crashType));
}

}  // namespace
}  // namespace zod
