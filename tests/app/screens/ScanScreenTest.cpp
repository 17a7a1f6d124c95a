// The authorisation-code scan screen: presented over a screen, fed real
// symbols read from a drawn picture, decoded by the real authorisation SDK
// against the service stand-ins.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/Log.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Screen.h"
#include "tests/app/screens/AuthorisationPeers.h"
#include "tests/app/screens/ScanSymbols.h"
#include "tests/app/screens/ScreensFixture.h"

using namespace app;

namespace screens_test {
namespace {

constexpr const char* kSystemNo = "b15e8d2a07c94f63e8a1d05b7c3f92e4";

class ScanScreenTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    std::filesystem::copy_file(BRENOXA_SOURCE_DIR "/resources/Settings.plist",
                               bundle_.file("Settings.plist"));
    peers_ = std::make_unique<AuthorisationPeers>(home_.path());
    ASSERT_TRUE(peers_->startSDK());
    root->view();
    root->presentViewController(scan, false);
    ASSERT_EQ(root->presentedViewController(), scan);
  }

  // Hands the symbols to the screen as its reader would.
  void read(const vsec::PGSScanSymbolSetPtr& symbols) {
    auto reader = scan->readview();
    ASSERT_TRUE(reader);
    scan->readerViewDidReadSymbols(*reader, symbols, nullptr);
  }

  void TearDown() override {
    ScreensTest::TearDown();
    peers_.reset();
  }

  // The codes the service was asked to decode (their 20 digits).
  std::vector<std::string> decoded() const {
    std::vector<std::string> out;
    for (const auto& request : peers_->received("validate")) {
      for (const auto& [key, value] : request.fields) {
        if (key == "requestData") out.push_back(json(value).get("dcCode").stringValue().substr(0, 20));
      }
    }
    return out;
  }

  // Closes the fixture's screen, then reads `text` on a screen of its own.
  void readOnANewScreen(const std::string& text) {
    if (root->presentedViewController()) {
      ASSERT_TRUE(scan->cancelButton()->simulateTap());
      ASSERT_TRUE(until([&] { return root->presentedViewController() == nullptr; }));
    }
    auto screen = std::make_shared<TestScanScreen>();
    root->presentViewController(screen, false);
    auto reader = screen->readview();
    ASSERT_TRUE(reader);
    screen->readerViewDidReadSymbols(*reader, symbolsOf({text}), nullptr);
    ASSERT_TRUE(until([&] { return root->presentedViewController() == nullptr; }));
  }

  std::unique_ptr<AuthorisationPeers> peers_;
  pf::ViewControllerPtr root = std::make_shared<pf::ViewController>();
  std::shared_ptr<TestScanScreen> scan = std::make_shared<TestScanScreen>();
};

TEST_F(ScanScreenTest, TheScreenHasItsCancelButtonAndIsItsOwnReaderDelegate) {
  auto button = scan->cancelButton();
  ASSERT_TRUE(button);
  const pf::Rect bounds = pf::Screen::main().bounds();
  EXPECT_EQ(button->frame().origin.x, bounds.size.width - 100);
  EXPECT_EQ(button->frame().origin.y, bounds.size.height - 80);
  EXPECT_EQ(button->frame().size.width, 80);
  EXPECT_EQ(button->frame().size.height, 40);
  EXPECT_EQ(button->titleForState(pf::ControlState::Normal), "取消");
  EXPECT_EQ(scan->readerDelegate().get(), static_cast<auth::ScanViewControllerDelegate*>(scan.get()));
}

TEST_F(ScanScreenTest, CancelBeforeAReadClosesAndDecodesNothing) {
  ASSERT_TRUE(scan->cancelButton()->simulateTap());
  ASSERT_TRUE(until([&] { return root->presentedViewController() == nullptr; }));
  pf::RunLoop::main().runUntil([] { return false; }, 0.1);
  EXPECT_TRUE(decoded().empty());
  EXPECT_EQ(pf::AlertRegistry::count(), 0u);
  // Nothing of the closed screen stays reachable: the screen, its view and
  // its reader go once the test lets go of it.
  std::weak_ptr<TestScanScreen> goneScreen = scan;
  std::weak_ptr<pf::View> goneView = scan->view();
  std::weak_ptr goneReader = scan->readview();
  scan.reset();
  EXPECT_TRUE(until([&] { return goneScreen.expired() && goneView.expired() && goneReader.expired(); }));
}

TEST_F(ScanScreenTest, TwoCodesDecodeOnlyTheFirstAndTheAnswerIsShownAfterTheScreenIsGone) {
  const std::string a = peers_->issueCode("000", kSystemNo, "13800000001");
  const std::string b = peers_->issueCode("000", kSystemNo, "13800000002");
  auto symbols = symbolsOf({a, b});
  ASSERT_TRUE(symbols);
  const std::string first = (*symbols->begin())->data();
  const std::string firstAccount = first == a ? "13800000001" : "13800000002";
  const std::string otherAccount = first == a ? "13800000002" : "13800000001";

  pf::LogCapture log;
  read(symbols);
  // The screen goes at once; the screen object itself may go with it.
  ASSERT_TRUE(until([&] { return root->presentedViewController() == nullptr; }));
  scan.reset();
  ASSERT_TRUE(until([] { return pf::AlertRegistry::count() == 1; }));
  EXPECT_EQ(decoded(), std::vector<std::string>({first.substr(3)}));
  // A "000" code binds its account to this device, with no further prompt.
  const std::string deviceId = AuthorisationPeers::deviceId();
  EXPECT_TRUE(peers_->auth().isBound(kSystemNo, firstAccount, deviceId));
  EXPECT_FALSE(peers_->auth().isBound(kSystemNo, otherAccount, deviceId));
  auto alert = pf::AlertRegistry::topAlert();
  EXPECT_EQ(alert->title(), "");
  EXPECT_EQ(alert->message(), "bind success");
  EXPECT_EQ(alert->numberOfButtons(), 1);
  EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
  // The code read is a one-time secret: it never reaches the log.
  EXPECT_TRUE(log.containsFragment("result("));
  EXPECT_FALSE(log.containsFragment(first));
}

TEST_F(ScanScreenTest, AFailedDecodingShowsTheErrorsMessage) {
  struct Case {
    const char* name;
    std::function<std::string()> code;
    std::function<void()> arrange;
    const char* shown;
  };
  const std::vector<Case> cases = {
      // The service does not know the code: its reply has no "externalId".
      {"unknown code", [] { return std::string("00012345678901234567890"); }, nullptr, "invalid code"},
      {"bind refused", [this] { return peers_->issueCode("000", kSystemNo, "13800000003"); },
       [this] {
         sim::AuthService::RouteFault fault;
         fault.status = 17;
         fault.message = "授权码已过期";
         peers_->auth().setFault("/v1/bind", fault);
       },
       "授权码已过期"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.arrange) c.arrange();
    readOnANewScreen(c.code());
    ASSERT_TRUE(until([] { return pf::AlertRegistry::count() == 1; }));
    EXPECT_EQ(pf::AlertRegistry::topAlert()->message(), c.shown);
    ASSERT_TRUE(pf::AlertRegistry::tap(0));
  }
  EXPECT_EQ(decoded().size(), cases.size());
}

TEST_F(ScanScreenTest, ATextThatIsNoCodeShowsNothing) {
  // A 23-digit code of a type the SDK does not handle is decoded and then
  // dropped; a plain text is not even sent.
  const std::string other = peers_->issueCode("007", kSystemNo, "13800000004");
  for (const std::string& text : {std::string("plain text"), other}) {
    SCOPED_TRACE(text);
    readOnANewScreen(text);
  }
  pf::RunLoop::main().runUntil([&] { return !decoded().empty(); }, 30);
  pf::RunLoop::main().runUntil([] { return false; }, 0.5);
  EXPECT_EQ(decoded(), std::vector<std::string>({other.substr(3)}));
  EXPECT_EQ(pf::AlertRegistry::count(), 0u);
}

}  // namespace
}  // namespace screens_test
