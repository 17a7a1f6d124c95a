// The e-wallet confirmation on every paying screen, on the real authorisation
// SDK against the service stand-ins: the service authorises the bound
// account, the password alert comes up, the typed text reaches the page
// function of the tag on that kind of screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "app/Tools.h"
#include "app/screens/BaseMineViewController.h"
#include "app/screens/BaseOrderViewController.h"
#include "app/screens/BasePurchaseViewController.h"
#include "app/screens/OrderVariantControllers.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Window.h"
#include "tests/app/screens/AuthorisationPeers.h"
#include "tests/app/screens/ScreensFixture.h"

using namespace app;

namespace screens_test {
namespace {

// Every page function a password can go to records its arguments.
constexpr const char* kConfirmationRecordingPage =
    "<script>(function (g) { g.calls = [];"
    "  ['withrechargeByResult', 'netmoney_redrawByResult', 'discount_withdrawByResult',"
    "   'purchase_ewallet_online_purchase', 'purchase_ewallet_offline_purchase',"
    "   'purchase_ewallet_online', 'purchase_ewallet_offline', 'discount_transfer',"
    "   'purchase_ewallet'].forEach(function (name) {"
    "    g[name] = function () { g.calls.push({f: name, args: Array.prototype.slice.call(arguments)}); };"
    "  });"
    "  g.injected = false;"
    "})(this);</script>";

// SetUp binds the account under this number and the first test expects it in the systemNo field of
// each request, so it has to equal the number the SDK itself sends.
constexpr const char* kConfirmationSystemNo = "b15e8d2a07c94f63e8a1d05b7c3f92e4";
constexpr const char* kConfirmationAccount = "13800138000";

class EwalletConfirmationTest : public ScreensTest {
 protected:
  // The base SetUp comes first, because bundle_, home_ and writePage belong to the base fixture.
  void SetUp() override {
    ScreensTest::SetUp();
    std::filesystem::copy_file(BRENOXA_SOURCE_DIR "/resources/Settings.plist",
                               bundle_.file("Settings.plist"));
    Tools::setLoginUser(pf::Value(kConfirmationAccount));
    // The same recording page goes under every name, so pageCalls works alike on each kind of
    // screen.
    for (const char* page : {"purchase_station", "purchase_dealer", "order_changeandreturn_item",
                             "my_station", "my_dealer"}) {
      writePage(std::string(page) + ".html", kConfirmationRecordingPage);
    }
    peers_ = std::make_unique<AuthorisationPeers>(home_.path());
    ASSERT_TRUE(peers_->startSDK());
    // Only this account is bound. Signing in any other one is how the tests below get the
    // service's own "not bound" refusal without setting a fault.
    peers_->auth().addBinding(kConfirmationSystemNo, kConfirmationAccount, AuthorisationPeers::deviceId());
  }
  void TearDown() override {
    ScreensTest::TearDown();
    peers_.reset();
  }

  // Requests the service refused count as well, which the last test needs: neither of its two
  // accounts is bound.
  std::size_t authorisations() const { return peers_->received("/v1/auth").size(); }

  // The screen asks for `tag` as its page would; waits for the alert.
  std::shared_ptr<pf::AlertView> confirm(const BaseVController& screen, int tag) {
    // The closing 1 gives the script a value that does not depend on what confirmtwice returns.
    eval(screen, "native.confirmtwice(" + std::to_string(tag) + "); 1");
    // Waits for exactly one alert, so a caller has to tap the previous alert away before it
    // confirms again. The helper returns a value and so cannot use ASSERT; callers check the
    // returned alert before they use it.
    EXPECT_TRUE(until([] { return pf::AlertRegistry::count() == 1; }));
    return pf::AlertRegistry::topAlert();
  }

  // Gives every screen class the same return type, so that lambdas opening different screens fit
  // one std::function in the case tables.
  template <class S>
  std::shared_ptr<BaseVController> open() {
    return show<S>();
  }

  // The page function calls recorded so far (after whatever the web thread
  // had queued before).
  pf::Value pageCalls(const BaseVController& screen) {
    // Reading and emptying are two scripts. Without the second, a call recorded for one tag would
    // still be there for the next: after tag 0, tag 3 would find two calls where one is expected.
    pf::Value calls = json(eval(screen, "JSON.stringify(calls)"));
    eval(screen, "calls = []; 1");
    return calls;
  }

  std::unique_ptr<AuthorisationPeers> peers_;
};

struct TagCase {
  int tag;
  const char* function;  // "" for none
};

// The same tag means different functions on different screens: 3 leads to
// purchase_ewallet_online_purchase on the purchase and plain order screens, to discount_transfer
// on the account screens and to purchase_ewallet_online on the dealer order variant. A change to
// one screen's mapping therefore must not be carried over to the others.
TEST_F(EwalletConfirmationTest, TheTagPicksThePageFunctionOfTheScreenKind) {
  struct ScreenCase {
    const char* name;
    // A function rather than a screen, so each screen is opened only when its turn comes, not
    // while the table is built.
    std::function<std::shared_ptr<BaseVController>()> show;
    std::vector<TagCase> tags;
  };
  const std::vector<ScreenCase> cases = {
      {"station purchase", [this] { return open<StationPurchaseController>(); },
       {{0, "withrechargeByResult"}, {3, "purchase_ewallet_online_purchase"}, {5, ""}, {-1, ""}}},
      {"dealer purchase", [this] { return open<DealerPurchaseController>(); },
       {{4, "purchase_ewallet_offline_purchase"}, {6, ""}, {7, ""}}},
      {"order", [this] { return open<BaseOrderViewController>(); },
       {{3, "purchase_ewallet_online_purchase"}, {5, "purchase_ewallet_online"},
        {6, "purchase_ewallet_offline"}, {7, ""}, {-1, ""}}},
      {"station account", [this] { return open<StationMineController>(); },
       {{1, "netmoney_redrawByResult"}, {3, "discount_transfer"}, {4, ""}, {-1, ""}}},
      {"dealer account", [this] { return open<DealerMineController>(); },
       {{2, "discount_withdrawByResult"}, {3, "discount_transfer"}, {7, ""}}},
      {"dealer order variant", [this] { return open<DealerOrderController>(); },
       {{0, "withrechargeByResult"}, {3, "purchase_ewallet_online"}, {4, "purchase_ewallet_offline"},
        {5, "purchase_ewallet"}, {6, "purchase_ewallet"}, {7, ""}}},
  };
  for (const auto& screenCase : cases) {
    SCOPED_TRACE(screenCase.name);
    auto screen = screenCase.show();
    for (const auto& c : screenCase.tags) {
      SCOPED_TRACE("tag " + std::to_string(c.tag));
      auto alert = confirm(*screen, c.tag);
      ASSERT_TRUE(alert);
      // The password alert, every time (also for a tag without a function).
      EXPECT_EQ(alert->title(), "请输入密码");
      EXPECT_EQ(alert->message(), "");
      EXPECT_EQ(alert->tag(), c.tag);
      // The alert holds its delegate under another base type than BaseVController, so the screen
      // is cast across to that base before the two pointers are compared.
      EXPECT_EQ(alert->delegate().get(), dynamic_cast<pf::AlertViewDelegate*>(screen.get()));
      ASSERT_EQ(alert->numberOfButtons(), 2);
      // Buttons are found by their role, so the check does not depend on which of the two comes
      // first.
      EXPECT_EQ(alert->buttonTitleAtIndex(alert->cancelButtonIndex()), "取消");
      EXPECT_EQ(alert->buttonTitleAtIndex(alert->firstOtherButtonIndex()), "确定");
      EXPECT_EQ(alert->alertViewStyle(), pf::AlertViewStyle::PlainTextInput);
      auto field = alert->textFieldAtIndex(0);
      ASSERT_TRUE(field);
      EXPECT_EQ(field->placeholder(), "请输入电子钱包密码");
      EXPECT_TRUE(field->isSecureTextEntry());

      // The text differs per tag, "pw3" for tag 3, so a password left over from an earlier tag
      // cannot pass for this one.
      const std::string password = "pw" + std::to_string(c.tag);
      ASSERT_TRUE(pf::AlertRegistry::typeText(0, password));
      ASSERT_TRUE(pf::AlertRegistry::tap(alert->firstOtherButtonIndex()));
      // A page call made by the tap is queued ahead of the script that reads the list. A count of
      // 0 therefore means that no function was called, not that the call is still on its way.
      pf::Value calls = pageCalls(*screen);
      if (*c.function == '\0') {
        EXPECT_EQ(calls.count(), 0u) << pf::JSONSerialization::write(calls);
      } else {
        ASSERT_EQ(calls.count(), 1u);
        EXPECT_EQ(calls.at(0).get("f").string(), c.function);
        EXPECT_EQ(calls.at(0).get("args").count(), 1u);
        EXPECT_EQ(calls.at(0).get("args").at(0).string(), password);
      }
    }
  }
  // Each confirmation asked the service for the signed-in account, and the
  // service took the device's code.
  const auto asked = peers_->received("/v1/auth");
  // Without this check an empty list would skip the loop below and the test would pass with
  // nothing examined.
  ASSERT_FALSE(asked.empty());
  for (const auto& request : asked) {
    EXPECT_TRUE(request.accepted) << request.reason;
    // A map makes the lookups short: a field missing from the request reads as an empty string and
    // fails its comparison.
    std::map<std::string, std::string> fields(request.fields.begin(), request.fields.end());
    EXPECT_EQ(fields["systemAccount"], kConfirmationAccount);
    EXPECT_EQ(fields["systemNo"], kConfirmationSystemNo);
    // The data field is itself JSON text inside the request, so it is parsed before its members
    // are compared.
    pf::Value data = json(fields["data"]);
    EXPECT_EQ(data.get("description").stringValue(), "安全盾认证");
    EXPECT_EQ(data.get("businessInfo").stringValue(), "安全盾发起认证");
  }
}

// The samples carry what could break a password on its way into a script: both kinds of quotes, a
// backslash, an assignment to injected, a closing script tag, a line feed and the U+2028 line
// separator. The last one is empty.
TEST_F(EwalletConfirmationTest, ThePasswordReachesThePageIntactAndNeverTheLog) {
  auto screen = show<DealerOrderController>();
  // The capture starts before the first password is typed and lasts through all three rounds.
  pf::LogCapture log;
  for (const std::string& password :
       {std::string("a'b\"c\\d');injected=true;('"), std::string("</script>\n\u2028x"), std::string()}) {
    SCOPED_TRACE(password);
    auto alert = confirm(*screen, 0);
    ASSERT_TRUE(alert);
    // With nothing typed, confirming still has to make one page call, with an empty argument.
    if (!password.empty()) {
      ASSERT_TRUE(pf::AlertRegistry::typeText(0, password));
    }
    ASSERT_TRUE(pf::AlertRegistry::tap(alert->firstOtherButtonIndex()));
    pf::Value calls = pageCalls(*screen);
    ASSERT_EQ(calls.count(), 1u);
    EXPECT_EQ(calls.at(0).get("args").at(0).string(), password);
    // Every text contains the empty fragment, so the search means something only for a typed
    // password.
    if (!password.empty()) {
      EXPECT_FALSE(log.containsFragment(password));
    }
  }
  // The page sets injected to false when it loads; it would be true only if part of a password had
  // run as script.
  EXPECT_EQ(eval(*screen, "String(injected)"), "false");
  // The screen still tells that a password was confirmed.
  EXPECT_TRUE(log.containsFragment("密码:"));
}

// Tag 0 has a page function on this screen, and the field is filled before the tap, so the empty
// call list is due to the cancel button alone.
TEST_F(EwalletConfirmationTest, CancelCallsNothing) {
  auto screen = show<StationPurchaseController>();
  auto alert = confirm(*screen, 0);
  ASSERT_TRUE(alert);
  ASSERT_TRUE(pf::AlertRegistry::typeText(0, "secret"));
  ASSERT_TRUE(pf::AlertRegistry::tap(alert->cancelButtonIndex()));
  EXPECT_EQ(pageCalls(*screen).count(), 0u);
  EXPECT_EQ(pf::AlertRegistry::count(), 0u);
}

// A failed authorisation: one "请绑定安全盾" alert, no password alert; the
// purchase and order screens close the keyboard, the account screens leave it.
TEST_F(EwalletConfirmationTest, AFailedAuthorisationAlertsAndClosesTheKeyboardOnlyWhereItShould) {
  // The field lies in a window of its own, outside the screens, and serves all cases as the sign
  // of whether the keyboard was closed.
  auto window = std::make_shared<pf::Window>();
  window->makeKeyAndVisible();
  auto field = std::make_shared<pf::TextField>(pf::Rect{0, 0, 100, 30});
  window->addSubview(field);

  // How the service fails: no reply, a refusal, or the account not bound.
  enum class Failure { NoReply, Refused, NotBound };
  struct Case {
    const char* name;
    std::function<std::shared_ptr<BaseVController>()> show;
    Failure failure;
    bool closesKeyboard;
  };
  const std::vector<Case> cases = {
      {"station purchase", [this] { return open<StationPurchaseController>(); }, Failure::NoReply, true},
      {"order", [this] { return open<BaseOrderViewController>(); }, Failure::Refused, true},
      {"dealer purchase", [this] { return open<DealerPurchaseController>(); }, Failure::NotBound, true},
      {"station account", [this] { return open<StationMineController>(); }, Failure::NoReply, false},
      {"dealer account", [this] { return open<DealerMineController>(); }, Failure::NotBound, false},
      {"dealer order variant", [this] { return open<DealerOrderController>(); }, Failure::Refused, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fault and account both outlast a round, so both are reset. Otherwise the fourth case, meant
    // to fail for want of a reply, would still run with the unbound account of the third.
    peers_->auth().clearFault("/v1/auth");
    Tools::setLoginUser(pf::Value(kConfirmationAccount));
    if (c.failure == Failure::NoReply) {
      sim::AuthService::RouteFault fault;
      fault.dropConnection = true;
      peers_->auth().setFault("/v1/auth", fault);
    } else if (c.failure == Failure::Refused) {
      sim::AuthService::RouteFault fault;
      fault.status = 7;
      fault.message = "device not bound";
      peers_->auth().setFault("/v1/auth", fault);
    } else {
      // No fault is set here: the service refuses by itself, because SetUp bound only the other
      // account.
      Tools::setLoginUser(pf::Value("13900000000"));
    }
    auto screen = c.show();
    // An earlier round may have taken the focus away, so it is taken anew, after the screen is
    // shown and right before the confirmation whose effect is checked.
    ASSERT_TRUE(field->becomeFirstResponder());
    auto alert = confirm(*screen, 0);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "");
    EXPECT_EQ(alert->message(), "请绑定安全盾");
    EXPECT_EQ(alert->numberOfButtons(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
    EXPECT_FALSE(alert->delegate());
    EXPECT_EQ(alert->numberOfTextFields(), 0u);
    EXPECT_EQ(field->isFirstResponder(), !c.closesKeyboard);
    ASSERT_TRUE(pf::AlertRegistry::tap(0));
    EXPECT_EQ(pageCalls(*screen).count(), 0u);
  }
}

// The station account screen moves its call into the SDK to the main queue;
// the others make it on the calling thread, so they read the signed-in
// account at once, the station account screen only when the queue runs.
TEST_F(EwalletConfirmationTest, OnlyTheStationAccountScreenAsksFromTheMainQueue) {
  // Neither call runs the main queue, so the account changes before the station's queued request
  // is made. The dealer screen has by then read 13900000001, while the station screen reads
  // 13900000002.
  auto station = show<StationMineController>();
  auto dealer = show<DealerMineController>();
  Tools::setLoginUser(pf::Value("13900000001"));
  station->confirmtwice(1);
  dealer->confirmtwice(1);
  Tools::setLoginUser(pf::Value("13900000002"));
  // Both accounts are unbound, so each request ends in an alert. Waiting for the two alerts as
  // well as the two requests means both answers have come back before the test ends.
  ASSERT_TRUE(until([&] { return authorisations() == 2 && pf::AlertRegistry::count() == 2; }));
  std::multiset<std::string> accounts;
  for (const auto& request : peers_->received("/v1/auth")) {
    for (const auto& [key, value] : request.fields) {
      if (key == "systemAccount") accounts.insert(value);
    }
  }
  // Requests may arrive in either order, hence a collection without order; a multiset still shows
  // it if both carried the same account.
  EXPECT_EQ(accounts, (std::multiset<std::string>{"13900000001", "13900000002"}));
}

}  // namespace
}  // namespace screens_test
