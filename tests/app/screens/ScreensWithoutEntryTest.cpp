// The order and cart screen variants that no road opens: what their pages see
// on `native`, what they log, and the cart screens' push by class name.
#include <gtest/gtest.h>

#include "app/Tools.h"
#include "app/model/lx_DealerOrStation.h"
#include "app/screens/CartControllers.h"
#include "app/screens/OrderVariantControllers.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/Window.h"
#include "tests/app/screens/ScreensFixture.h"

using namespace app;

namespace screens_test {
namespace {

class ScreensWithoutEntryTest : public ScreensTest {
 protected:
  // The base set-up comes first because it creates the HTML/html folder that writePage fills. The
  // login type 1 set here is what native.getLoginType() later returns to the station page as "1".
  void SetUp() override {
    ScreensTest::SetUp();
    writePage("order_changeandreturn_item.html", "<p>order</p>");
    writePage("shoppingcart.html", "<p>cart</p>");
    lx_DealerOrStation::getInstance()->setLoginType(pf::Value(1));
  }

  // Loads the screen's view and waits until its page has loaded.
  template <class S>
  std::shared_ptr<S> load() {
    auto screen = std::make_shared<S>();
    screen->view();
    // Waits for the web view to stop loading, where show() waits for a context; a test that needs
    // the context has to wait for it or check it separately.
    EXPECT_TRUE(until([&] { return screen->webOne() && !screen->webOne()->isLoading(); }));
    return screen;
  }

  // `script` evaluated in the page of any screen with a web view.
  template <class S>
  std::string run(const S& screen, const std::string& script) {
    // The callback shares ownership of the result, so a script that completes after the wait has
    // timed out still writes to live memory.
    auto result = std::make_shared<std::optional<std::string>>();
    screen.webOne()->stringByEvaluatingJavaScriptFromString(script,
                                                            [result](std::string t) { *result = t; });
    EXPECT_TRUE(until([&] { return result->has_value(); })) << script;
    return result->value_or("");
  }

  // A script that lists name:type pairs in this fixed order, such as
  // "showNav:function,log:undefined". An operation that is not published shows as undefined, but
  // native itself must exist or the lookup throws.
  static constexpr const char* kTypes =
      "['showNav', 'log', 'getLoginType', 'calculateForJS', 'getSubmitChangeOrder', 'confirmtwice',"
      " 'startPay', 'checkstock'].map(function (n) { return n + ':' + typeof native[n]; }).join(',')";
};

TEST_F(ScreensWithoutEntryTest, TheOrderVariantsAnswerTheirOwnOperationsAndTheOrderScreens) {
  // Starts from "1" so that the "3" read after both loads shows that loading the screens changed
  // the app model.
  Tools::setAppModel(pf::Value("1"));
  pf::LogCapture log;
  auto station = load<StationOrderController>();
  auto dealer = load<DealerOrderController>();
  EXPECT_TRUE(log.contains("dealerOrderController"));
  EXPECT_EQ(Tools::getAppModel().stringValue(), "3");
  EXPECT_TRUE(dealer->context());

  EXPECT_EQ(run(*station, kTypes),
            "showNav:function,log:function,getLoginType:function,calculateForJS:undefined,"
            "getSubmitChangeOrder:function,confirmtwice:function,startPay:function,checkstock:function");
  // The dealer variant differs from the station one in a single entry: calculateForJS is a
  // function here.
  EXPECT_EQ(run(*dealer, kTypes),
            "showNav:function,log:function,getLoginType:function,calculateForJS:function,"
            "getSubmitChangeOrder:function,confirmtwice:function,startPay:function,checkstock:function");

  // Drops the lines logged while loading, so the checks below see what the page's calls log.
  log.clear();
  // The script's result is its last expression, here the login type.
  EXPECT_EQ(run(*station, "native.log('from station'); native.showNav(); native.getLoginType()"), "1");
  // calculateForJS returns nothing to the page, and String() turns that into the text "undefined".
  EXPECT_EQ(run(*dealer, "native.log('from dealer'); String(native.calculateForJS(5))"), "undefined");
  EXPECT_TRUE(log.contains("Info  xxx   from station"));
  EXPECT_TRUE(log.contains("KKKKKKKKKKaaaaaaaaaa"));
  EXPECT_TRUE(log.contains("Info DealerOrderController from dealer"));
  // No line may have the page's text directly after "Info", without a separator.
  EXPECT_FALSE(log.containsFragment("Infofrom"));
}

TEST_F(ScreensWithoutEntryTest, TheCartScreensPublishOnlyTheirOwnProtocols) {
  pf::LogCapture log;
  auto station = load<StationViewControllerThree>();
  auto dealer = load<DealerViewControllerThree>();
  // load() does not wait for contexts, so both are awaited before the pages are asked about
  // native.
  ASSERT_TRUE(until([&] { return station->context() && dealer->context(); }));
  EXPECT_TRUE(log.contains("123123123123"));
  EXPECT_TRUE(log.containsFragment("path/"));
  EXPECT_FALSE(station->webOne()->scrollView()->bounces());

  EXPECT_EQ(run(*station, kTypes),
            "showNav:function,log:undefined,getLoginType:undefined,calculateForJS:function,"
            "getSubmitChangeOrder:undefined,confirmtwice:undefined,startPay:undefined,checkstock:undefined");
  // The dealer cart does publish a native object, but neither of the station cart's two operations
  // is on it.
  EXPECT_EQ(run(*dealer, "typeof native + ',' + typeof native.calculateForJS + ',' + typeof native.showNav"),
            "object,undefined,undefined");

  log.clear();
  run(*station, "native.calculateForJS(5); native.showNav(); 1");
  std::vector<std::string> lines;
  for (const auto& line : log.lines()) {
    // rfind with position 0 is a starts-with test. It keeps the lines of the two operations and
    // ignores other logging, so the comparison below checks both their text and their order:
    // calculateForJS(5) gives "KKKKKKKK" and "number5", then showNav gives the longer K line.
    if (line.rfind("KKKK", 0) == 0 || line.rfind("number", 0) == 0) lines.push_back(line);
  }
  EXPECT_EQ(lines, std::vector<std::string>({"KKKKKKKK", "number5", "KKKKKKKKKKaaaaaaaaaa"}));
}

TEST_F(ScreensWithoutEntryTest, ACartScreenPushesAScreenByClassNameAndEachDisablesThePopGesture) {
  auto cart = std::make_shared<StationViewControllerThree>();
  auto nav = pf::NavigationController::withRoot(cart);
  auto window = std::make_shared<pf::Window>();
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  // Waiting for the cart to disable the gesture itself matters for the later step: once it is
  // enabled again by hand, the next disabling can be put down to the pushed screen.
  ASSERT_TRUE(until([&] { return cart->isViewLoaded() && !nav->interactivePopGestureRecognizer().isEnabled(); }));

  // A name that matches no class pushes nothing, so the cart stays on top.
  cart->pushViewController("NoSuchScreen", "x");
  EXPECT_EQ(nav->topViewController(), cart);

  nav->interactivePopGestureRecognizer().setEnabled(true);
  cart->pushViewController("DealerOrderController", "换货");
  auto top = nav->topViewController();
  // The name alone selects the class to create; the second argument becomes the new screen's
  // title.
  ASSERT_TRUE(std::dynamic_pointer_cast<DealerOrderController>(top));
  EXPECT_EQ(top->title(), "换货");
  // The pushed order variant disables the gesture once it has appeared.
  ASSERT_TRUE(until([&] { return !nav->interactivePopGestureRecognizer().isEnabled(); }));
}

}  // namespace
}  // namespace screens_test
