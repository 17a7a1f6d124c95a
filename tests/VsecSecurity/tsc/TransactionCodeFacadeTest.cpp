// The transaction-code facade: its init and uninit outcomes, the
// code-support fold, login and logout with the user-token kit, and the
// transaction-code and prepare requests on the real algorithm kit.
#include <gtest/gtest.h>

#include "VsecSecurity/tsc/codes/PGSQRCodeViewManager.h"
#include "VsecSecurity/tsc/codes/PGSSDCUserTokenKit.h"
#include "VsecSecurity/tsc/codes/VOVTokenDicValue.h"
#include "VsecSecurity/tsc/codes/VOVDigitCodeViewManager.h"
#include "platform/foundation/ErrorObject.h"
#include "platform/foundation/Settings.h"
#include "tests/VsecSecurity/tsc/TscFacadeFixture.h"

namespace tsc_facade_test {
namespace {

using sim::SecurityService;
using vsec::SGDTSC;

// Expected for requests made before init and for those caught by a failed kit preparation;
// kLoginFailed is expected when the login itself fails. Both come with code 101 and an empty
// domain, so the text is what tells them apart.
constexpr const char* kMakeCodeError = "生成动码错误";
constexpr const char* kLoginFailed = "登录失败";

// Gives 0 for a value that is not a dictionary as well as for an empty one, so a test expecting no
// entries must also check isDictionary().
std::size_t entries(const pf::Value& dictionary) {
  auto d = dictionary.dictionaryRef();
  return d ? d->size() : 0;
}

// The ASSERT on null leaves this helper, not the calling test; it is there so the lines below
// never read through a null error. The empty domain matters: init failures carry code 101 too, but
// under a named domain.
void expectCodeError(const pf::ErrorPtr& error, const char* message) {
  ASSERT_NE(nullptr, error);
  EXPECT_EQ("", error->domain());
  EXPECT_EQ(101, error->code());
  EXPECT_EQ(message, error->localizedDescription());
}

// Records the facade's init notifications.
class InitNotifications {
 public:
  // Must be constructed before the init under test, because a successful init is expected to have
  // posted by the time it returns. The observer is registered under this address and its lambda
  // writes through it, so the object has to stay where it was built.
  InitNotifications() {
    pf::NotificationCenter::defaultCenter().addObserver(
        this, vsec::SGDTSCNotificationInitCompletion, nullptr,
        [this](const pf::Notification& n) { errors.push_back(pf::errorFromValue(n.userInfo.get("error"))); });
  }
  // Without the removal a later notification would write into a destroyed vector. It also ends the
  // recording with the scope, which lets one test watch two inits separately.
  ~InitNotifications() { pf::NotificationCenter::defaultCenter().removeObserver(this); }
  std::vector<pf::ErrorPtr> errors;
};

// Type 0 gives 0x10, type 1 gives 0x01 and type 2 gives 0x100, so {0, 2} folds to 0x110. A nil
// list means all three (0x111), while an empty list means none. Bits are combined, not summed:
// adding {"1", 0, 0} would give 0x21 instead of 0x11.
TEST(SGDTSCCodeSupportTest, FoldsCodeTypesIntoSupportBits) {
  const struct {
    pf::Value list;
    std::int64_t bits;
  } cases[] = {
      {pf::Value(), 0x111},
      {pf::Value::array(), 0},
      {pf::Value::array({0, 2}), 0x110},
      {pf::Value::array({1}), 0x01},
      {pf::Value::array({7}), 0},
      {pf::Value::array({"1", 0, 0}), 0x11},  // read with intValue; repeats add nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.bits, SGDTSC::arrayToCodeSupport(c.list)) << c.list.description();
  }
  EXPECT_EQ("4.1", SGDTSC::version());
}

TEST_F(TscFacadeTest, InitWithoutContextTakesTheConfiguredServiceAndReportsAtOnce) {
  initDeviceModule();
  InitNotifications notifications;
  bool called = false;
  bool finishedInside = false;
  SGDTSC::init(pf::Value(), [&](pf::ErrorPtr error) {
    called = true;
    EXPECT_EQ(nullptr, error);
    // Sampled inside the block because callers send their first code request from there; if the
    // flag were set only after the block returned, such a request would be refused as made before
    // init.
    finishedInside = SGDTSC::isInitFinished();
  });
  EXPECT_TRUE(called);
  EXPECT_TRUE(finishedInside);
  EXPECT_EQ(pf::Settings::string(vsec::kSGDTSCServiceOriginSetting) + "/tsc",
            SGDTSC::context().get(vsec::SGDTSCContextHostURL).stringValue());
  // The comparison above would hold for whatever value the setting has; this literal also pins the
  // default.
  EXPECT_EQ("https://tsc.vsecsecurity.com/tsc", SGDTSC::context().get(vsec::SGDTSCContextHostURL).stringValue());
  ASSERT_EQ(1u, notifications.errors.size());
  EXPECT_EQ(nullptr, notifications.errors[0]);
}

TEST_F(TscFacadeTest, InitFailuresReportOnTheNextTurn) {
  // Device-id module not initialised: the block only, no notification.
  {
    InitNotifications notifications;
    std::vector<pf::ErrorPtr> errors;
    SGDTSC::init(tscContext(), [&](pf::ErrorPtr e) { errors.push_back(e); });
    // Checked before any pumping: a failing init must not call its block from within init itself,
    // unlike a successful one, which reports before it returns.
    EXPECT_TRUE(errors.empty());
    ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }));
    // The extra turns give a second call of the block, or a late notification, the time to show up
    // before the counts are checked.
    pumpFor(0.1);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("com.vsec.sdk.tsc", errors[0]->domain());
    EXPECT_EQ(101, errors[0]->code());
    EXPECT_EQ("Security SDK未初始化", errors[0]->localizedDescription());
    EXPECT_TRUE(notifications.errors.empty());
    EXPECT_FALSE(SGDTSC::isInitFinished());
  }
  // An empty host URL: the block and the notification, both with the error.
  initDeviceModule();
  InitNotifications notifications;
  std::vector<pf::ErrorPtr> errors;
  SGDTSC::init(pf::Value::dictionary({{vsec::SGDTSCContextHostURL, ""}}),
               [&](pf::ErrorPtr e) { errors.push_back(e); });
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(notifications.errors.empty());
  // Waits for the block alone and then reads the notification without pumping further, so both
  // must have been delivered by the end of this wait.
  ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }));
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("请求参数不正确", errors[0]->localizedDescription());
  EXPECT_EQ("com.vsec.sdk.tsc", errors[0]->domain());
  ASSERT_EQ(1u, notifications.errors.size());
  ASSERT_NE(nullptr, notifications.errors[0]);
  EXPECT_EQ("请求参数不正确", notifications.errors[0]->localizedDescription());
  EXPECT_FALSE(SGDTSC::isInitFinished());
}

TEST_F(TscFacadeTest, RequestsBeforeInitFailAtOnceAndStartNeverAnswers) {
  Answers qr, digit, tsc;
  SGDTSC::generateQRCode(pf::Value(), kType, "ext", qr.block());
  SGDTSC::generateDigitCodeWithbusinessType(kType, "ext", 3, digit.block());
  SGDTSC::generateTSCCode(pf::Value::array({2}), kType, "ext", tsc.block());
  // No pumping comes before these checks: each of the three requests has to answer inside its own
  // call, exactly once and with a nil result.
  for (const Answers* a : {&qr, &digit, &tsc}) {
    ASSERT_EQ(1u, a->size());
    expectCodeError(a->back().error, kMakeCodeError);
    EXPECT_TRUE(a->back().result.isNil());
  }
  // Unlike the code requests, start before init gives no answer at all, not even false. The half
  // second of pumping would bring out a delayed one.
  int started = 0;
  SGDTSC::start(0, [&](bool) { ++started; });
  pumpFor(0.5);
  EXPECT_EQ(0, started);
  EXPECT_EQ(0u, service_->checked().size());  // nothing was asked of the service
}

TEST_F(TscFacadeTest, DigitRequestFromInsideTheInitCompletionProceeds) {
  initDeviceModule();
  Answers digit;
  SGDTSC::init(tscContext(), [&](pf::ErrorPtr error) {
    ASSERT_EQ(nullptr, error);
    SGDTSC::generateDigitCodeWithbusinessType(kType, "ext-1", 3, digit.block());
  });
  // Logged in for its token: the request reached the service.
  ASSERT_TRUE(pumpUntil([&] { return requestsTo(SecurityService::kUserBindPath) == 1; }));
  // The service counts the request before the client has handled the reply, so the token needs a
  // wait of its own. Its text is built from the external id, here ext-1, which shows whose login
  // produced it.
  ASSERT_TRUE(pumpUntil([&] { return vsec::SGDTSC::sharedInstance()->userTokenByType(kType).has_value(); }));
  EXPECT_EQ("sim-token-ext-1", *SGDTSC::sharedInstance()->userTokenByType(kType));
  // Digit reports may or may not have arrived by now; the loop demands only that none of those
  // present is an error, and it passes on an empty list.
  for (const auto& a : digit.all()) EXPECT_EQ(nullptr, a.error);
}

TEST_F(TscFacadeTest, LoginKeepsOneTokenPerTypeAndASecondLoginDropsItUntilItsAnswer) {
  initModules();
  auto facade = SGDTSC::sharedInstance();
  std::vector<pf::ErrorPtr> first, second;
  SGDTSC::login("ext-1", kType, [&](pf::ErrorPtr e) { first.push_back(e); });
  ASSERT_TRUE(pumpUntil([&] { return !first.empty(); }));
  ASSERT_EQ(nullptr, first[0]);
  EXPECT_EQ("sim-token-ext-1", facade->userTokenByType(kType).value_or(""));

  SGDTSC::login("ext-2", kType, [&](pf::ErrorPtr e) { second.push_back(e); });
  // Read straight after the call, before the loop can deliver a reply. The old token has to be
  // dropped by login itself, or a code request in between could pick up the token of ext-1 for
  // ext-2.
  EXPECT_FALSE(facade->userTokenByType(kType).has_value());
  ASSERT_TRUE(pumpUntil([&] { return !second.empty(); }));
  EXPECT_EQ(nullptr, second[0]);
  EXPECT_EQ("sim-token-ext-2", facade->userTokenByType(kType).value_or(""));

  // Each login's block is answered once, however many logins came before.
  std::vector<pf::ErrorPtr> third;
  SGDTSC::login("ext-3", kType, [&](pf::ErrorPtr e) { third.push_back(e); });
  ASSERT_TRUE(pumpUntil([&] { return !third.empty(); }));
  pumpFor(0.2);
  EXPECT_EQ(1u, first.size());
  EXPECT_EQ(1u, second.size());
  EXPECT_EQ(1u, third.size());

  SGDTSC::logout(kType);
  EXPECT_FALSE(facade->userTokenByType(kType).has_value());
}

TEST_F(TscFacadeTest, AnotherTypesTokenAnswerDoesNotCompleteALogin) {
  initModules();
  auto tokenKit = vsec::PGSSDCUserTokenKit::sharedInstance();
  // The second type is set up directly in the kit, so a bind model exists for it without a facade
  // login that could disturb the one under test.
  tokenKit->userTokenContext()["other"] = std::make_shared<vsec::VOVTokenDicValue>(std::string("x"));
  tokenKit->requestUserToken("other");
  ASSERT_NE(nullptr, tokenKit->bindUserModel("other"));

  std::vector<pf::ErrorPtr> answers;
  SGDTSC::login("ext", kType, [&](pf::ErrorPtr e) { answers.push_back(e); });
  // The other type's answer arrives first (as a refresh pass would bring it).
  tokenKit->modelDidRequestFinished(*tokenKit->bindUserModel("other"),
                                    pf::Value::dictionary({{"uid", "token-other"}}));
  EXPECT_TRUE(answers.empty());
  ASSERT_TRUE(pumpUntil([&] { return !answers.empty(); }));
  EXPECT_EQ(nullptr, answers[0]);
  EXPECT_EQ("sim-token-ext", SGDTSC::sharedInstance()->userTokenByType(kType).value_or(""));
}

TEST_F(TscFacadeTest, LogoutWhileARoadLogsInEndsTheRoadSilently) {
  initModules();
  Answers digit;
  SGDTSC::generateDigitCodeWithbusinessType(kType, "ext", 3, digit.block());
  // Follows the request with no pumping between, so the login is still unanswered. Its request
  // reaches the service all the same, and the reply comes in after the logout; it must then store
  // no token, start no timer and call no block.
  SGDTSC::logout(kType);
  ASSERT_TRUE(pumpUntil([&] { return requestsTo(SecurityService::kUserBindPath) == 1; }));
  pumpFor(1.0);
  EXPECT_EQ(0u, digit.size());
  EXPECT_FALSE(SGDTSC::sharedInstance()->digitCodeManager()->isTimerRunning());
  EXPECT_FALSE(SGDTSC::sharedInstance()->userTokenByType(kType).has_value());
}

TEST_F(TscFacadeTest, AFailedLoginEndsEveryRoadWithLoginFailed) {
  initModules();
  // The fault stays set for the whole test, so each of the three roads has to try its own login
  // and report that failure. Running them one after another keeps the answers apart.
  service_->setFault(SecurityService::kUserBindPath, SecurityService::Fault::FailureWithMessage);
  Answers digit, qr, tsc;
  SGDTSC::generateDigitCodeWithbusinessType(kType, "ext", 3, digit.block());
  ASSERT_TRUE(pumpUntil([&] { return digit.size() > 0; }));
  expectCodeError(digit.back().error, kLoginFailed);
  SGDTSC::generateQRCode(pf::Value::array({0, 1}), kType, "ext", qr.block());
  ASSERT_TRUE(pumpUntil([&] { return qr.size() > 0; }));
  expectCodeError(qr.back().error, kLoginFailed);
  SGDTSC::generateTSCCode(pf::Value::array({2}), kType, "ext", tsc.block());
  ASSERT_TRUE(pumpUntil([&] { return tsc.size() > 0; }));
  expectCodeError(tsc.back().error, kLoginFailed);
  pumpFor(0.2);
  EXPECT_EQ(1u, digit.size());
  EXPECT_EQ(1u, qr.size());
  EXPECT_EQ(1u, tsc.size());
  EXPECT_FALSE(SGDTSC::sharedInstance()->userTokenByType(kType).has_value());
}

TEST_F(TscFacadeTest, UninitAnswersOnTheNextTurnAndLetsTheInstanceGo) {
  initModules();
  auto before = SGDTSC::sharedInstance();
  std::vector<pf::ErrorPtr> answers;
  bool called = false;
  SGDTSC::uninit([&](pf::ErrorPtr e) {
    answers.push_back(e);
    called = true;
  });
  EXPECT_FALSE(called);
  // The old instance is taken before uninit so it can still be questioned here. Both it and its
  // replacement must read as not initialised at once, although the block answers only on a later
  // turn.
  EXPECT_FALSE(before->instanceIsInitFinished());
  EXPECT_NE(before, SGDTSC::sharedInstance());
  EXPECT_FALSE(SGDTSC::isInitFinished());
  ASSERT_TRUE(pumpUntil([&] { return called; }));
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ(nullptr, answers[0]);
}

TEST_F(TscFacadeTest, ANewInitStopsTheViewsItReplaces) {
  initModules();
  auto facade = SGDTSC::sharedInstance();
  auto oldQR = facade->qrCodeManager();
  auto oldDigit = facade->digitCodeManager();
  ASSERT_NE(nullptr, oldQR);
  ASSERT_NE(nullptr, oldDigit);
  // Started by hand, so the views are running without a login or a prepared kit. The facade object
  // stays the same across the second init; its managers are exchanged, and a replaced one left
  // running would go on ticking unseen.
  oldQR->startTimer();
  oldDigit->startTimer();
  ASSERT_TRUE(oldQR->isTimerRunning());
  ASSERT_TRUE(oldDigit->isTimerRunning());
  SGDTSC::init(tscContext(), [](pf::ErrorPtr) {});
  EXPECT_NE(oldQR, facade->qrCodeManager());
  EXPECT_NE(oldDigit, facade->digitCodeManager());
  EXPECT_FALSE(oldQR->isTimerRunning());
  EXPECT_FALSE(oldDigit->isTimerRunning());
}

TEST_F(TscFacadeTest, TransactionCodesForEachList) {
  initModules();
  // Preparing the kit first is what lets the digit request further down be answered inside its
  // call. The script codes still need the loop to run, hence the wait after their request.
  ASSERT_TRUE(prepareKit());
  Answers scripts;
  SGDTSC::generateTSCCode(pf::Value::array({0, 1}), kType, "ext", scripts.block());
  ASSERT_TRUE(pumpUntil([&] { return scripts.size() > 0; }));
  ASSERT_EQ(nullptr, scripts.back().error);
  const pf::Value codes = scripts.back().result;
  ASSERT_EQ(2u, entries(codes)) << codes.description();
  const std::string qr = codes.get("0").stringValue();
  EXPECT_EQ(23u, qr.size()) << qr;  // the type, then the 20-character payload
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // code begins with the type.
  EXPECT_EQ(0u, qr.rfind(kType, 0));
  EXPECT_EQ(qr, codes.get("1").stringValue());

  Answers digits;
  SGDTSC::generateTSCCode(pf::Value::array({2}), kType, "ext", digits.block());
  ASSERT_EQ(1u, digits.size());  // the digit code is computed at once
  ASSERT_EQ(nullptr, digits.back().error);
  ASSERT_EQ(1u, entries(digits.back().result));
  const std::string six = digits.back().result.get("2").stringValue();
  ASSERT_EQ(6u, six.size());
  EXPECT_EQ(std::string::npos, six.find_first_not_of("0123456789"));

  // A list naming no code is answered at once, with none.
  Answers none;
  SGDTSC::generateTSCCode(pf::Value::array({7}), kType, "ext", none.block());
  ASSERT_EQ(1u, none.size());
  EXPECT_EQ(nullptr, none.back().error);
  EXPECT_TRUE(none.back().result.isDictionary());
  EXPECT_EQ(0u, entries(none.back().result));

  pumpFor(0.3);  // the page's later navigations answer nobody again
  EXPECT_EQ(1u, scripts.size());
  EXPECT_EQ(1u, digits.size());
}

TEST_F(TscFacadeTest, RequestsWhileTheKitPreparesWaitForItsOutcome) {
  initModules();
  // Logged in first, so the requests go straight to the kit.
  bool loggedIn = false;
  SGDTSC::login("ext", kType, [&](pf::ErrorPtr e) { loggedIn = e == nullptr; });
  ASSERT_TRUE(pumpUntil([&] { return loggedIn; }));

  std::vector<bool> firstPrepare, secondPrepare;
  SGDTSC::preGenerateSTCCode([&](bool r) { firstPrepare.push_back(r); });
  auto kit = vsec::DIVIZAlgorithmKit::sharedInstance();
  // Proves that the next two requests really arrive during the preparation; with a kit already
  // ready, the test would pass without exercising the waiting.
  ASSERT_EQ(vsec::DIVIZAlgorithmKit::kStatePreparing, kit->algorithmState());
  Answers tsc;
  SGDTSC::generateTSCCode(pf::Value::array({2}), kType, "ext", tsc.block());
  SGDTSC::preGenerateSTCCode([&](bool r) { secondPrepare.push_back(r); });
  ASSERT_TRUE(pumpUntil([&] { return tsc.size() > 0 && !secondPrepare.empty(); }));
  pumpFor(0.3);
  ASSERT_EQ(1u, tsc.size());
  ASSERT_EQ(nullptr, tsc.back().error);
  EXPECT_EQ(6u, tsc.back().result.get("2").stringValue().size());
  // Comparing the whole vector checks the number of calls and the value together: a second call
  // would fail even if it also said true.
  EXPECT_EQ(std::vector<bool>{true}, secondPrepare);
  // The first prepare's block was replaced by the second one's.
  EXPECT_TRUE(firstPrepare.empty());
  // No QR request was ever made: the ready state started no script code.
  EXPECT_TRUE(kit->dynamicCodeInfo().isNil());
}

TEST_F(TscFacadeTest, AFailedPreparationAnswersWaitingRequests) {
  initModules();
  bool loggedIn = false;
  SGDTSC::login("ext", kType, [&](pf::ErrorPtr e) { loggedIn = e == nullptr; });
  ASSERT_TRUE(pumpUntil([&] { return loggedIn; }));
  // Set after the login has succeeded, so what fails is the kit's preparation and the waiting
  // request gets the code error instead of the login one.
  service_->setFault(SecurityService::kCheckAlgorithmPath, SecurityService::Fault::FailureWithMessage);

  std::vector<bool> prepared;
  SGDTSC::preGenerateSTCCode([&](bool r) { prepared.push_back(r); });
  Answers tsc;  // arrives while the kit prepares
  SGDTSC::generateTSCCode(pf::Value::array({0, 1}), kType, "ext", tsc.block());
  ASSERT_TRUE(pumpUntil([&] { return !prepared.empty() && tsc.size() > 0; }));
  pumpFor(0.3);
  EXPECT_EQ(std::vector<bool>{false}, prepared);
  ASSERT_EQ(1u, tsc.size());
  expectCodeError(tsc.back().error, kMakeCodeError);
  EXPECT_TRUE(tsc.back().result.isNil());

  // A request with the kit failed starts a new preparation, which succeeds.
  service_->clearFaults();
  Answers again;
  // This single request has to restart the preparation, wait for it and then deliver its code,
  // with no separate prepare call. The faults must be cleared before it, or the new attempt would
  // fail like the first.
  SGDTSC::generateTSCCode(pf::Value::array({2}), kType, "ext", again.block());
  ASSERT_TRUE(pumpUntil([&] { return again.size() > 0; }));
  ASSERT_EQ(nullptr, again.back().error);
  EXPECT_EQ(6u, again.back().result.get("2").stringValue().size());
}

}  // namespace
}  // namespace tsc_facade_test
