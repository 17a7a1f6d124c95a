// The user-token table against the security service stand-in over HTTPS on
// loopback: what a request sends, how answers and faults are announced and
// stored, and the 900 s refresh schedule on virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "VsecSecurity/net/HMHTTPSignatureRequest.h"
#include "VsecSecurity/tsc/codes/PGSSDCUserTokenKit.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "VsecSecurity/tsc/codes/internal/CodeSources.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Trust.h"
#include "platform/uikit/UIKitConstants.h"
#include "sim/security/SecurityService.h"
#include "sim/security/UserBindStandIn.h"
#include "tests/support/TestSupport.h"

namespace vsec {
namespace {

using sim::SecurityService;
using sim::UserBindFault;

struct Heard {
  std::string name;
  std::optional<std::string> businessType;
  pf::ErrorPtr error;
};

class UserTokenKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VsecRuntime::reset();
    service_ = SecurityService::start();
    pf::net::addTrustedAnchor(pf::net::Certificate::createWithPEM(service_->ca()->certificatePEM()));
    service_->setKey("app-30", "key-30");
    HMHTTPSignatureRequest::setDefaultAppId(std::string("app-30"));
    HMHTTPSignatureRequest::setDefaultAppKey(std::string("key-30"));
    auto& sources = internal::CodeSources::current();
    const std::string host = service_->baseURL();
    sources.deviceId = [] { return std::optional<std::string>("device-30"); };
    sources.securityContext = [] {
      return pf::Value::dictionary({{"VSECSecurityContextPartnerCodeKey", "partner-30"},
                                    {"VSECSecurityContextAppId", "app-30"}});
    };
    sources.tscContext = [host] { return pf::Value::dictionary({{"SGDTSCContextHostURL", host}}); };
    kit_ = PGSSDCUserTokenKit::sharedInstance();
    for (const char* name : {kVOVNotificationRefreshTokenSuccess, kVOVNotificationRefreshTokenFailed}) {
      pf::NotificationCenter::defaultCenter().addObserver(this, name, nullptr, [this](const pf::Notification& n) {
        EXPECT_EQ(n.object, kit_.get());
        heard_.push_back({n.name, PGSSDCUserTokenKit::businessTypeOf(n), PGSSDCUserTokenKit::errorOf(n)});
      });
    }
  }
  void TearDown() override {
    pf::NotificationCenter::defaultCenter().removeObserver(this);
    kit_.reset();
    VsecRuntime::reset();
    service_.reset();
    pf::net::removeAddedTrustedAnchors();
  }

  void addEntry(const std::string& type, const std::string& externalId) {
    kit_->userTokenContext()[type] = std::make_shared<VOVTokenDicValue>(externalId);
  }
  bool waitHeard(std::size_t n) {
    return pf::RunLoop::main().runUntil([&] { return heard_.size() >= n; }, 60);
  }
  // Refreshes a type of its own and waits for its announcement (the n-th):
  // the same kit, network thread and service carry it after whatever was
  // asked before, so what earlier requests would still have announced has
  // come by then.
  bool sentinelHeard(const std::string& type, std::size_t n) {
    addEntry(type, "user-sentinel");
    kit_->refreshUserToken(type);
    return waitHeard(n) && heard_.back().businessType == type;
  }
  // What was handed the main loop so far, and every timer due by now, has run
  // once the loop has taken two turns.
  static bool mainLoopTurns() {
    return pf::testing::waitForTurn(pf::RunLoop::main()) && pf::testing::waitForTurn(pf::RunLoop::main());
  }
  static void post(const char* name) { pf::NotificationCenter::defaultCenter().post(name); }
  std::vector<SecurityService::Checked> bindRequests() const {
    std::vector<SecurityService::Checked> out;
    for (auto& c : service_->checked()) {
      if (c.path == SecurityService::kUserBindPath) out.push_back(c);
    }
    return out;
  }

  std::unique_ptr<SecurityService> service_;
  std::shared_ptr<PGSSDCUserTokenKit> kit_;
  std::vector<Heard> heard_;
};

std::string fieldOf(const SecurityService::Checked& c, const std::string& name) {
  for (const auto& [n, v] : c.fields) {
    if (n == name) return v;
  }
  return {};
}

TEST_F(UserTokenKitTest, RefreshWithoutEntrySendsNothing) {
  kit_->refreshUserToken("000");
  ASSERT_TRUE(sentinelHeard("009", 1));
  EXPECT_EQ(heard_.size(), 1u);
  EXPECT_EQ(service_->requests().size(), 1u);  // the sentinel's
  EXPECT_EQ(kit_->bindUserModel("000"), nullptr);
  EXPECT_EQ(kit_->userTokenByType("000"), std::nullopt);
}

TEST_F(UserTokenKitTest, AnswerStoresTokenAndAnnouncesType) {
  addEntry("000", "user-1");
  kit_->refreshUserToken("000");
  ASSERT_TRUE(waitHeard(1));
  EXPECT_EQ(heard_[0].name, kVOVNotificationRefreshTokenSuccess);
  EXPECT_EQ(heard_[0].businessType, "000");
  EXPECT_EQ(kit_->userTokenByType("000"), sim::userBindToken("user-1"));

  const auto sent = bindRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].accepted) << sent[0].reason;
  const pf::Value inner = pf::JSONSerialization::read(fieldOf(sent[0], "requestData"));
  EXPECT_EQ(inner.get("externalId").stringValue(), "user-1");
  EXPECT_EQ(inner.get("deviceId").stringValue(), "device-30");
  EXPECT_EQ(inner.get("appPartner").stringValue(), "partner-30");
  EXPECT_EQ(inner.get("appId").stringValue(), "app-30");
  EXPECT_FALSE(inner.has("userTokenType"));
}

// Every unusable answer is a failure with "登录失败" and leaves the token
// received before in place.
TEST_F(UserTokenKitTest, UnusableAnswersFailAndKeepEarlierToken) {
  addEntry("000", "user-1");
  kit_->refreshUserToken("000");
  ASSERT_TRUE(waitHeard(1));
  const auto earlier = kit_->userTokenByType("000");
  ASSERT_TRUE(earlier);

  for (UserBindFault fault : {UserBindFault::NoUid, UserBindFault::FailureStatus, UserBindFault::NotJSON}) {
    SCOPED_TRACE(static_cast<int>(fault));
    sim::setUserBindFault(*service_, fault);
    heard_.clear();
    kit_->refreshUserToken("000");
    ASSERT_TRUE(waitHeard(1));
    EXPECT_EQ(heard_[0].name, kVOVNotificationRefreshTokenFailed);
    ASSERT_TRUE(heard_[0].error);
    EXPECT_EQ(heard_[0].error->domain(), "");
    EXPECT_EQ(heard_[0].error->code(), 101);
    EXPECT_EQ(heard_[0].error->localizedDescription(), "登录失败");
    EXPECT_EQ(kit_->userTokenByType("000"), earlier);
  }
}

// A pass sends one request per type; a second pass at once cancels each
// type's first request, so each type is answered once.
TEST_F(UserTokenKitTest, PassRequestsEveryTypeAndCancelsItsEarlierRequest) {
  addEntry("000", "user-a");
  addEntry("001", "user-b");
  addEntry("002", "user-c");
  kit_->didTimerCycle();
  kit_->didTimerCycle();
  ASSERT_TRUE(waitHeard(3));
  ASSERT_TRUE(sentinelHeard("009", 4));
  ASSERT_EQ(heard_.size(), 4u);
  std::vector<std::string> types;
  for (const Heard& h : heard_) types.push_back(h.businessType.value_or("?"));
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"000", "001", "002", "009"}));
  EXPECT_EQ(kit_->userTokenByType("001"), sim::userBindToken("user-b"));
  EXPECT_NE(kit_->bindUserModel("000"), kit_->bindUserModel("001"));
}

TEST_F(UserTokenKitTest, LogoutDuringRequestStoresNothingButAnnounces) {
  addEntry("000", "user-1");
  kit_->refreshUserToken("000");
  kit_->userTokenContext().erase("000");
  ASSERT_TRUE(waitHeard(1));
  EXPECT_EQ(heard_[0].name, kVOVNotificationRefreshTokenSuccess);
  EXPECT_EQ(heard_[0].businessType, "000");
  EXPECT_TRUE(kit_->userTokenContext().empty());
}

// The schedule on virtual time: entering the background stops the timer;
// the return starts it after what is left of 900 s, or at once.
class UserTokenScheduleTest : public UserTokenKitTest {
 protected:
  pf::ScopedVirtualClock clock_{1'800'000'000.0};
};

TEST_F(UserTokenScheduleTest, ForegroundReturnStartsTimerAfterRestOf900s) {
  struct Case {
    double away;            // seconds in the background; < 0: no background
    double startsAfter;     // virtual seconds until the timer runs (0: next turn)
    bool atOnce;            // running before the loop turns
  };
  const Case cases[] = {{100, 800, false}, {900, 0, false}, {901, 0, true}, {5000, 0, true}, {-1, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.away);
    kit_->stopTimer();
    if (c.away >= 0) {
      post(pf::kApplicationDidEnterBackgroundNotification);
      EXPECT_EQ(kit_->startTime(), static_cast<std::int64_t>(pf::Clock::now()));
      clock_.advance(c.away);
    }
    post(pf::kApplicationWillEnterForegroundNotification);
    EXPECT_EQ(kit_->startTime(), 0);
    EXPECT_EQ(kit_->isTimerRunning(), c.atOnce);
    if (c.atOnce) continue;
    if (c.startsAfter > 0) {
      clock_.advance(c.startsAfter - 1);
      ASSERT_TRUE(mainLoopTurns());
      EXPECT_FALSE(kit_->isTimerRunning());
      clock_.advance(1);
    }
    EXPECT_TRUE(pf::RunLoop::main().runUntil([&] { return kit_->isTimerRunning(); }, 30));
    ASSERT_TRUE(kit_->timerFireDate());
    EXPECT_NEAR(*kit_->timerFireDate() - pf::Clock::monotonic(), 900, 1e-6);
  }
}

TEST_F(UserTokenScheduleTest, RunningTimerIsLeftAlone) {
  kit_->startTimer();
  const double due = *kit_->timerFireDate();
  clock_.advance(10);
  post(pf::kApplicationWillEnterForegroundNotification);
  ASSERT_TRUE(mainLoopTurns());
  EXPECT_EQ(*kit_->timerFireDate(), due);
}

// A return that leaves the timer to start later, followed by a new trip to
// the background before then, never starts it in the background.
TEST_F(UserTokenScheduleTest, PendingStartIsDroppedOnBackground) {
  post(pf::kApplicationDidEnterBackgroundNotification);
  clock_.advance(100);
  post(pf::kApplicationWillEnterForegroundNotification);
  clock_.advance(10);
  post(pf::kApplicationDidEnterBackgroundNotification);
  clock_.advance(2000);
  ASSERT_TRUE(mainLoopTurns());
  EXPECT_FALSE(kit_->isTimerRunning());
}

// Started, the timer asks at once and then every 900 s for every entry.
TEST_F(UserTokenScheduleTest, TimerRefreshesEvery900s) {
  addEntry("000", "user-1");
  post(pf::kApplicationWillEnterForegroundNotification);
  ASSERT_TRUE(waitHeard(1));
  EXPECT_EQ(bindRequests().size(), 1u);
  clock_.advance(899);
  ASSERT_TRUE(mainLoopTurns());
  // Not fired: still armed, a second away.
  EXPECT_TRUE(pf::testing::deadlineArmedWithin(1.5));
  EXPECT_EQ(heard_.size(), 1u);
  clock_.advance(1);
  ASSERT_TRUE(waitHeard(2));
  EXPECT_EQ(bindRequests().size(), 2u);

  post(pf::kApplicationDidEnterBackgroundNotification);
  clock_.advance(900);
  ASSERT_TRUE(mainLoopTurns());
  EXPECT_EQ(heard_.size(), 2u);
  EXPECT_FALSE(kit_->isTimerRunning());
}

}  // namespace
}  // namespace vsec
