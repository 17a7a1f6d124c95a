// The e-wallet road end to end on the real authorisation SDK and the service
// stand-ins: a scanned "000" code binds the signed-in account to this device;
// a purchase page's native.confirmtwice(3) makes the SDK post a signed
// "/v1/auth" with its current code, which the service checks (signature,
// code, binding); the password alert comes up and the typed text reaches
// purchase_ewallet_online_purchase intact. An account that is not bound gets
// the alert to bind it and no page call.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/Tools.h"
#include "app/screens/BasePurchaseViewController.h"
#include "platform/uikit/AlertView.h"
#include "tests/app/screens/AuthorisationPeers.h"
#include "tests/app/screens/ScanSymbols.h"
#include "tests/app/screens/ScreensFixture.h"

using namespace app;

namespace screens_test {
namespace {

constexpr const char* kEndToEndSystemNo = "b15e8d2a07c94f63e8a1d05b7c3f92e4";
constexpr const char* kEndToEndAccount = "13800138000";

constexpr const char* kPurchasePage =
    "<script>var calls = [];"
    "function purchase_ewallet_online_purchase(p) { calls.push(p); }</script>";

class EwalletEndToEndTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    std::filesystem::copy_file(BRENOXA_SOURCE_DIR "/resources/Settings.plist",
                               bundle_.file("Settings.plist"));
    writePage("purchase_station.html", kPurchasePage);
    Tools::setLoginUser(pf::Value(kEndToEndAccount));
    peers_ = std::make_unique<AuthorisationPeers>(home_.path());
    ASSERT_TRUE(peers_->startSDK());
  }
  void TearDown() override {
    ScreensTest::TearDown();
    peers_.reset();
  }

  // Scans `code` on the account screens' scan screen; answers the alert's
  // message.
  std::string scan(const std::string& code) {
    auto root = std::make_shared<pf::ViewController>();
    root->view();
    auto screen = std::make_shared<TestScanScreen>();
    root->presentViewController(screen, false);
    auto reader = screen->readview();
    EXPECT_TRUE(reader);
    if (!reader) return "";
    screen->readerViewDidReadSymbols(*reader, symbolsOf({code}), nullptr);
    EXPECT_TRUE(until([] { return pf::AlertRegistry::count() == 1; }));
    const std::string message = pf::AlertRegistry::topAlert()->message();
    EXPECT_TRUE(pf::AlertRegistry::tap(0));
    return message;
  }

  std::unique_ptr<AuthorisationPeers> peers_;
};

TEST_F(EwalletEndToEndTest, AScannedBindCodeThenAConfirmedPurchase) {
  const std::string deviceId = AuthorisationPeers::deviceId();
  ASSERT_FALSE(deviceId.empty());
  EXPECT_EQ(scan(peers_->issueCode("000", kEndToEndSystemNo, kEndToEndAccount)), "bind success");
  ASSERT_TRUE(peers_->auth().isBound(kEndToEndSystemNo, kEndToEndAccount, deviceId));
  const auto binds = peers_->received("/v1/bind");
  ASSERT_EQ(binds.size(), 1u);
  std::map<std::string, std::string> bind(binds[0].fields.begin(), binds[0].fields.end());
  EXPECT_EQ(bind["systemUrl"], "Persist");

  auto screen = show<StationPurchaseController>();
  eval(*screen, "native.confirmtwice(3); 1");
  ASSERT_TRUE(until([] { return pf::AlertRegistry::count() == 1; }));
  auto alert = pf::AlertRegistry::topAlert();
  EXPECT_EQ(alert->title(), "请输入密码");
  const std::string password = "6'5\\4\"3";
  ASSERT_TRUE(pf::AlertRegistry::typeText(0, password));
  ASSERT_TRUE(pf::AlertRegistry::tap(alert->firstOtherButtonIndex()));
  const pf::Value calls = json(eval(*screen, "JSON.stringify(calls)"));
  ASSERT_EQ(calls.count(), 1u);
  EXPECT_EQ(calls.at(0).string(), password);

  // One authorisation, which the service took: signed with the app's key,
  // carrying the device's current code, for the account bound above.
  const auto asked = peers_->received("/v1/auth");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].accepted) << asked[0].reason;
  std::map<std::string, std::string> fields(asked[0].fields.begin(), asked[0].fields.end());
  EXPECT_EQ(fields["systemAccount"], kEndToEndAccount);
  EXPECT_EQ(fields["deviceId"], deviceId);
  EXPECT_EQ(fields["otp"].size(), 6u);
}

TEST_F(EwalletEndToEndTest, AnAccountThatIsNotBoundIsAskedToBindAndThePageHearsNothing) {
  auto screen = show<StationPurchaseController>();
  eval(*screen, "native.confirmtwice(3); 1");
  ASSERT_TRUE(until([] { return pf::AlertRegistry::count() == 1; }));
  auto alert = pf::AlertRegistry::topAlert();
  EXPECT_EQ(alert->message(), "请绑定安全盾");
  EXPECT_EQ(alert->numberOfTextFields(), 0u);
  ASSERT_TRUE(pf::AlertRegistry::tap(0));
  EXPECT_EQ(eval(*screen, "JSON.stringify(calls)"), "[]");
  const auto asked = peers_->received("/v1/auth");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].reason, "device not bound to the account");
}

}  // namespace
}  // namespace screens_test
