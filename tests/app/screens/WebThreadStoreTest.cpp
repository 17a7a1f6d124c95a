// A page's calls on `native` run on the web thread and read the store through
// that thread's own context while the main thread replaces what they read.
#include <gtest/gtest.h>

#include <atomic>

#include "app/model/CategoryM.h"
#include "app/model/MemberM.h"
#include "app/screens/BaseOrderViewController.h"
#include "platform/jsc/WebThread.h"
#include "tests/app/screens/ScreensFixture.h"

using namespace app;

namespace screens_test {
namespace {

class WebThreadStoreTest : public ScreensTest {};

// Records on which thread the bridge operations ran.
class ProbeScreen : public BaseOrderViewController {
 public:
  std::string getUserInfo(std::optional<std::string> unused) override {
    if (!pf::WebThread::isCurrent()) offThread = true;
    return BaseOrderViewController::getUserInfo(std::move(unused));
  }
  std::atomic<bool> offThread{false};
};

TEST_F(WebThreadStoreTest, PageReadsWhileTheMainThreadReplaces) {
  storeCatalogue();
  MemberM::replaceLoginUserInfo(json(R"({"name":"A","memberno":"M0"})"));
  writePage("order_changeandreturn_item.html", "<script>window.ready = true;</script>");
  auto screen = show<ProbeScreen>();

  // The page reads in a loop (on the web thread) while the test replaces the
  // categories and the member; every answer must be whole.
  auto done = std::make_shared<std::optional<std::string>>();
  screen->webOne()->stringByEvaluatingJavaScriptFromString(
      "var bad = 0;"
      "for (var i = 0; i < 60; ++i) {"
      "  var user = JSON.parse(native.getUserInfo(''));"
      "  if (user.memberno === undefined) ++bad;"
      "  var cats = JSON.parse(native.fetchCategory()).data;"
      "  if (cats.length !== 3) ++bad;"  // the order page's list holds the own-packages entry too
      "}"
      "String(bad);",
      [done](std::string text) { *done = text; });
  for (int i = 0; i < 20 && !done->has_value(); ++i) {
    CategoryM::replaceAllDataInDB(json(R"([{"categoryId":"C1","categoryName":"Tea )" + std::to_string(i) +
                                       R"("},{"categoryId":"C2","categoryName":"Rice"}])"));
    MemberM::replaceLoginUserInfo(json(R"({"name":"B","memberno":"M)" + std::to_string(i) + R"("})"));
  }
  ASSERT_TRUE(until([&] { return done->has_value(); }));
  EXPECT_EQ(done->value(), "0");
  EXPECT_FALSE(screen->offThread.load());
}

}  // namespace
}  // namespace screens_test
