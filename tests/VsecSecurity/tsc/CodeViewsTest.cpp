// The two code views on virtual time: the digit countdown and when it asks
// for codes, the QR view's images and refresh, with the algorithm kit filled
// by a stand-in that answers like it (the digit call at once, the script
// call on a later turn).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/tsc/codes/PGSQRCodeViewManager.h"
#include "VsecSecurity/tsc/codes/PGSSDCUserTokenKit.h"
#include "VsecSecurity/tsc/codes/VOVDigitCodeViewManager.h"
#include "VsecSecurity/tsc/codes/VsecCodeImage.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "VsecSecurity/tsc/codes/internal/CodeSources.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/AlertView.h"
#include "tests/support/TestSupport.h"

namespace vsec {
namespace {

using internal::CodeRequest;
using internal::CodeSources;

// One digit report in a form that can be compared. A missing number means that the report carried
// the count alone, as on a tick that brings no new code.
struct Report {
  std::int64_t count;
  std::optional<std::string> number;
  bool operator==(const Report&) const = default;
};

// Lets gtest print readable lists when a comparison fails, such as {3, first} or {2}.
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "{" << r.count << (r.number ? ", " + *r.number : "") << "}";
}

class CodeViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VsecRuntime::reset();
    auto& sources = CodeSources::current();
    sources.deviceId = [] { return std::optional<std::string>("device-30"); };
    sources.generateDigit = [this](const CodeRequest& r, const CodeSources::ResultBlock& done) {
      // Logged before the readiness check, so requests_ counts refused attempts as well as
      // answered ones.
      requests_.push_back(r);
      // A refusal returns false without calling done, which differs from the answer without a code
      // given when the token is missing.
      if (!kitReady_) return false;
      pf::Value result = pf::Value::dictionary();
      // The suffix is the position in requests_, this call included: the first request yields
      // "code-1". A test can tell from the text which request an answer belongs to, and clearing
      // requests_ starts the numbering again.
      if (r.userToken) result.set("DIVIZAlgorithmTypeDigitCode", "code-" + std::to_string(requests_.size()));
      done(result);
      return true;
    };
    sources.generateScript = [this](const CodeRequest& r, CodeSources::ResultBlock done) {
      requests_.push_back(r);
      if (!kitReady_) return false;
      pf::Value result = scriptResult_.isNil()
                             ? pf::Value::dictionary({{"DIVIZAlgorithmTypeQRCode", "000page" + std::to_string(requests_.size())},
                                                      {"DIVIZAlgorithmTypeBarCode", "000page" + std::to_string(requests_.size())}})
                             : scriptResult_;
      // Queued rather than called here, so a view has to cope with startView returning before the
      // script's answer is there.
      pf::RunLoop::main().perform([done, result] { done(result); });
      return true;
    };
  }
  void TearDown() override { VsecRuntime::reset(); }

  void giveToken(const std::string& type) {
    // Stored under the token type in the shared token kit, where a view with the same
    // setUserTokenType looks for it when it makes a request. A token given in the middle of a test
    // therefore counts from the next request on.
    auto entry = std::make_shared<VOVTokenDicValue>("user-1");
    entry->setUserToken("token-1");
    PGSSDCUserTokenKit::sharedInstance()->userTokenContext()[type] = entry;
  }
  VOVCodeViewManager::RefreshCodeBlock recorder() {
    return [this](const pf::ErrorPtr& error, const pf::Value& array) {
      // A report with an error fails the test but is still recorded, so the waits on arrays_ do
      // not hang on it.
      EXPECT_EQ(error, nullptr);
      arrays_.push_back(array);
    };
  }
  bool waitReports(std::size_t n) {
    // n is the total since arrays_ was last cleared, not the number of new reports. Reports that
    // came earlier satisfy the wait at once.
    return pf::RunLoop::main().runUntil([&] { return arrays_.size() >= n; }, 30);
  }
  // The condition is false throughout, so the loop runs for the full time. That gives an unwanted
  // report or request the chance to appear before a test checks that there is none.
  void pumpBriefly() { pf::RunLoop::main().runUntil([] { return false; }, 0.2); }
  // One second on; waits for the tick's report when one is expected.
  void tick(bool expectReport = true) {
    // Taken before the clock moves; taken afterwards, it could already include the tick's own
    // report and the wait would look for one too many.
    const std::size_t before = arrays_.size();
    if (expectReport) {
      // The clock may move only once the view's timer is armed, or the second would pass
      // unnoticed. Waiting for the report then keeps successive ticks apart. A failed ASSERT
      // leaves this helper, not the calling test.
      ASSERT_TRUE(pf::testing::advanceWhenArmed(clock_, 1));
      ASSERT_TRUE(waitReports(before + 1));
    } else {
      // With no report to wait for, the clock is simply moved and the loop pumped; the caller
      // checks afterwards that nothing was added.
      clock_.advance(1);
      pumpBriefly();
    }
  }
  std::vector<Report> digitReports() const {
    std::vector<Report> out;
    for (const pf::Value& a : arrays_) {
      EXPECT_EQ(a.count(), 1u);
      const pf::Value d = a.at(0);
      std::optional<std::string> n;
      // Asking has() first keeps a report without the key apart from one whose number is an empty
      // text.
      if (d.has("number")) n = d.get("number").stringValue();
      out.push_back({d.get("timeCount").integerValue(), n});
    }
    return out;
  }

  // Declared before the other members of the fixture, so it is destroyed after them.
  pf::ScopedVirtualClock clock_{1'800'000'000.0};
  bool kitReady_ = true;
  pf::Value scriptResult_;
  std::vector<CodeRequest> requests_;
  std::vector<pf::Value> arrays_;
};

// The result a caller hands to startView. With a code in it the view has something to show and
// need not ask at the start.
pf::Value digitResult(const std::string& code) {
  return pf::Value::dictionary({{"DIVIZAlgorithmTypeDigitCode", code}});
}

TEST_F(CodeViewsTest, DigitCountdownAndNewCodeEachPeriod) {
  struct Case {
    std::int64_t refreshTime;
    std::int64_t period;
  };
  // A refresh time of zero or less falls back to 30 seconds.
  for (const Case& c : {Case{3, 3}, Case{0, 30}, Case{-5, 30}}) {
    SCOPED_TRACE(c.refreshTime);
    giveToken("000");
    arrays_.clear();
    requests_.clear();
    auto view = std::make_shared<VOVDigitCodeViewManager>();
    view->setRefreshTime(c.refreshTime);
    view->setUserTokenType("000");
    view->startView(recorder(), digitResult("first"));
    ASSERT_TRUE(waitReports(1));
    // Two full periods. With period 3 the six ticks follow the start's report and give 3 first, 2,
    // 1, 3 code-1, 2, 1, 3 code-2: the tick that finds the count at 1 goes back to 3 and brings a
    // new code, so 0 is not reported.
    for (std::int64_t i = 0; i < 2 * c.period; ++i) tick();

    std::vector<Report> expected = {{c.period, "first"}};
    for (std::int64_t k = c.period - 1; k >= 1; --k) expected.push_back({k, std::nullopt});
    expected.push_back({c.period, "code-1"});
    for (std::int64_t k = c.period - 1; k >= 1; --k) expected.push_back({k, std::nullopt});
    expected.push_back({c.period, "code-2"});
    EXPECT_EQ(digitReports(), expected);
    ASSERT_EQ(requests_.size(), 2u);
    EXPECT_EQ(requests_[0].userToken, "token-1");
    EXPECT_EQ(requests_[0].codeType, "000");
    EXPECT_EQ(requests_[0].deviceId, "device-30");
    // The digit view asks with the digit bit alone; the image codes have bits of their own.
    EXPECT_EQ(requests_[0].algorithmSupport, 0x100);
    // Without this the view of one case could go on reporting into the arrays of the next.
    view->stopTimer();
  }
}

TEST_F(CodeViewsTest, SecondStartKeepsTheRunningCount) {
  auto view = std::make_shared<VOVDigitCodeViewManager>();
  view->setRefreshTime(3);
  view->startView(recorder(), digitResult("a"));
  ASSERT_TRUE(waitReports(1));
  tick();
  view->startView(recorder(), digitResult("b"));
  ASSERT_TRUE(waitReports(3));
  // The second start reports "b" with the running count 2 instead of beginning again at 3. Both
  // starts brought a code, so no request is made.
  EXPECT_EQ(digitReports(), (std::vector<Report>{{3, "a"}, {2, std::nullopt}, {2, "b"}}));
  EXPECT_TRUE(requests_.empty());
}

// Without a user token the kit answers without a code: the view reports the
// count alone and asks once at each following tick, not again and again.
TEST_F(CodeViewsTest, MissingTokenAsksAgainAtNextTick) {
  auto view = std::make_shared<VOVDigitCodeViewManager>();
  view->setRefreshTime(3);
  view->setUserTokenType("000");
  view->startView(recorder(), pf::Value());
  ASSERT_TRUE(waitReports(1));
  // Exactly one: an answer without a code must not set off another request straight away, or the
  // view would loop.
  EXPECT_EQ(requests_.size(), 1u);
  tick();
  EXPECT_EQ(requests_.size(), 2u);
  giveToken("000");
  tick();
  EXPECT_EQ(requests_.size(), 3u);
  tick();
  // The count stays at 3 while there is no code, and each tick asks again. The third request finds
  // the token, so its code is "code-3", and the normal countdown goes on from there.
  EXPECT_EQ(digitReports(), (std::vector<Report>{{3, std::nullopt}, {3, std::nullopt}, {3, "code-3"}, {2, std::nullopt}}));
}

TEST_F(CodeViewsTest, KitNotReadyKeepsCountingWithoutCode) {
  kitReady_ = false;
  giveToken("000");
  auto view = std::make_shared<VOVDigitCodeViewManager>();
  view->setRefreshTime(3);
  view->setUserTokenType("000");
  view->startView(recorder(), pf::Value());
  // There is no wait for a first report because a refused request produces none. The third tick,
  // where the count wraps, is silent for the same reason, and the fourth continues with 2.
  tick();
  tick();
  tick(false);
  tick();
  EXPECT_EQ(digitReports(), (std::vector<Report>{{2, std::nullopt}, {1, std::nullopt}, {2, std::nullopt}}));
}

TEST_F(CodeViewsTest, StoppedViewReportsNothingAndRestartsFresh) {
  auto view = std::make_shared<VOVDigitCodeViewManager>();
  view->setRefreshTime(5);
  view->startView(recorder(), digitResult("a"));
  ASSERT_TRUE(waitReports(1));
  tick();
  view->stopTimer();
  // Stopping freezes the count where it was, at 4, while startTimer below puts it back to the full
  // 5 at once, before any tick.
  EXPECT_EQ(view->timeCount(), 4);
  tick(false);
  EXPECT_EQ(arrays_.size(), 2u);
  view->startTimer();
  EXPECT_EQ(view->timeCount(), 5);
}

// Takes the image out of the report's value. The result can be null, so callers check it before
// touching the bitmap.
pf::ImagePtr imageAt(const pf::Value& array, std::size_t i, const char* key) {
  return VsecCodeImage::unwrap(array.at(i).get(key));
}

TEST_F(CodeViewsTest, QRViewShowsBothImagesAndRefreshesEverySecond) {
  auto view = std::make_shared<PGSQRCodeViewManager>();
  view->setUserTokenType("000");
  pf::Value support = pf::Value::array({0, 1});
  view->startView(recorder(), pf::Value::dictionary({{"DIVIZAlgorithmTypeQRCode", "000abc"},
                                                     {"DIVIZAlgorithmTypeBarCode", "000abc"}}),
                  support);
  // Pushed into the caller's list after the start; the view must go on with the two entries it was
  // given.
  support.push(2);
  EXPECT_EQ(view->dynamicArray().count(), 2u) << "the list is copied";
  ASSERT_TRUE(waitReports(1));
  // Both texts came with the start, so the first report is built without a request.
  EXPECT_TRUE(requests_.empty());
  const pf::Value first = arrays_[0];
  // Entries follow the order of the list: QR code at 0, bar code at 1, each with its image and its
  // text.
  ASSERT_EQ(first.count(), 2u);
  EXPECT_EQ(first.at(0).get("QRNumber").stringValue(), "000abc");
  EXPECT_EQ(first.at(1).get("BarNumber").stringValue(), "000abc");
  auto qr = imageAt(first, 0, "QRImage");
  auto bar = imageAt(first, 1, "BarImage");
  ASSERT_TRUE(qr && bar);
  EXPECT_EQ(qr->bitmap()->width(), 1000);
  EXPECT_EQ(qr->bitmap()->height(), 1000);
  EXPECT_LE(bar->bitmap()->width(), 1000);
  EXPECT_EQ(bar->bitmap()->height(), 333);

  tick();
  EXPECT_EQ(arrays_.back().at(0).get("QRNumber").stringValue(), "000page1");
  ASSERT_EQ(requests_.size(), 1u);
  // 0x11 joins the bits of the two image codes and leaves out the digit's 0x100.
  EXPECT_EQ(requests_[0].algorithmSupport, 0x11);
}

// The countdown wraps on the tick where it is 1: no new code there.
TEST_F(CodeViewsTest, QRViewSkipsTheWrappingTick) {
  auto view = std::make_shared<PGSQRCodeViewManager>();
  view->startView(recorder(), pf::Value::dictionary({{"DIVIZAlgorithmTypeQRCode", "000abc"},
                                                     {"DIVIZAlgorithmTypeBarCode", "000abc"}}),
                  pf::Value::array({0, 1}));
  ASSERT_TRUE(waitReports(1));
  // The count goes from 30 down to 1 in 29 ticks, with a request on each. The thirtieth sets it
  // back to 30 and neither asks nor reports.
  for (int i = 0; i < 29; ++i) tick();
  EXPECT_EQ(requests_.size(), 29u);
  tick(false);
  EXPECT_EQ(requests_.size(), 29u);
  EXPECT_EQ(view->timeCount(), 30);
}

TEST_F(CodeViewsTest, QRViewAsksAgainForMissingBarText) {
  auto view = std::make_shared<PGSQRCodeViewManager>();
  view->startView(recorder(), pf::Value::dictionary({{"DIVIZAlgorithmTypeQRCode", "000abc"}}),
                  pf::Value::array({0, 1}));
  // Checked before the loop runs, so the request must come from startView itself. One missing text
  // is enough to cause it, though the QR text was supplied.
  EXPECT_EQ(requests_.size(), 1u);
  ASSERT_TRUE(waitReports(1));
  EXPECT_EQ(arrays_[0].at(1).get("BarNumber").stringValue(), "000page1");
}

// A list with the digit code (or none at all) still settles on a script
// result: the script never makes digits.
TEST_F(CodeViewsTest, QRViewIgnoresTheDigitBit) {
  for (const pf::Value& support : {pf::Value(), pf::Value::array({0, 1, 2})}) {
    requests_.clear();
    arrays_.clear();
    auto view = std::make_shared<PGSQRCodeViewManager>();
    view->startView(recorder(), pf::Value(), support);
    ASSERT_TRUE(waitReports(1));
    // The extra turns would expose a view that kept waiting for a digit text: it would ask anew
    // after each script answer, and the counts below would exceed 1.
    pumpBriefly();
    EXPECT_EQ(requests_.size(), 1u);
    EXPECT_EQ(arrays_.size(), 1u);
    // A nil list stays empty in dynamicArray instead of being filled with default entries.
    EXPECT_EQ(view->dynamicArray().count(), support.isNil() ? 0u : 3u);
    view->stopTimer();
  }
}

TEST_F(CodeViewsTest, QRViewLeavesEmptyDictionaryForMissingImage) {
  auto view = std::make_shared<PGSQRCodeViewManager>();
  // Code 128 has no form for these characters; the QR code has.
  view->startView(recorder(), pf::Value::dictionary({{"DIVIZAlgorithmTypeQRCode", "000码"},
                                                     {"DIVIZAlgorithmTypeBarCode", "000码"}}),
                  pf::Value::array({0, 1}));
  ASSERT_TRUE(waitReports(1));
  EXPECT_EQ(arrays_[0].at(0).get("QRNumber").stringValue(), "000码");
  // The entry that could not be drawn stays as an empty dictionary, so positions still match the
  // list and the text is left out along with the image.
  EXPECT_EQ(arrays_[0].at(1).size(), 0u);
}

// A failed re-synchronisation of the view's own still restarts the timer
// and asks for a code, and shows the alert.
TEST_F(CodeViewsTest, FailedResyncRestartsAndAlerts) {
  pf::testing::ScopedHome home;
  CodeSources::current().tscContext = [] {
    return pf::Value::dictionary({{"SGDTSCContextTimeSynchronizeHost",
                                   pf::Value::array({pf::Value::dictionary({{"SGDTSCContextTimeSynchronizeHostURL", ""}})})}});
  };
  giveToken("000");
  auto view = std::make_shared<VOVDigitCodeViewManager>();
  view->setUserTokenType("000");
  view->startView(recorder(), digitResult("a"));
  // Stopped on purpose, so that the running timer found further down can only come from the failed
  // synchronisation.
  view->stopTimer();
  ASSERT_TRUE(waitReports(1));
  view->requestNetworkTime();
  ASSERT_TRUE(pf::RunLoop::main().runUntil([] { return pf::AlertRegistry::count() == 1; }, 30));
  auto alert = pf::AlertRegistry::topAlert();
  EXPECT_EQ(alert->title(), "");
  // The message says that time synchronisation failed, and the single button reads "OK".
  EXPECT_EQ(alert->message(), "时间同步失败");
  ASSERT_EQ(alert->numberOfButtons(), 1);
  EXPECT_EQ(alert->buttonTitleAtIndex(0), "确定");
  EXPECT_TRUE(view->isTimerRunning());
  ASSERT_TRUE(waitReports(2));
  // No refresh time was set, so the count is the default 30. The start brought its own code "a",
  // which makes the request after the failure the first one, hence "code-1".
  EXPECT_EQ(digitReports().back(), (Report{30, "code-1"}));
  pf::AlertRegistry::tap(0);
}

}  // namespace
}  // namespace vsec
