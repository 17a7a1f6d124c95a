// The pictures of the screen on a road of the real app: a snapshot taken
// after a page changed shows the change (read from the pictures' own
// pixels where the changed element lies), and what did not change stays as
// it was.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ImageCodec.h"
#include "tests/e2e/RoadRun.h"
#include "tests/support/TestSupport.h"

namespace e2e {
namespace {

pf::BitmapRef picture(const std::string& path) {
  const std::string bytes = pf::testing::readFile(path);
  return bytes.empty() ? nullptr : pf::decodePNG(pf::ImageData(bytes.begin(), bytes.end()));
}

// Pixels that differ between two pictures of one size inside `box` (window
// points; `scale` pixels per point).
int changedIn(const pf::Bitmap& a, const pf::Bitmap& b, const Json& box, double scale) {
  const int x0 = static_cast<int>(std::floor(box["x"].get<double>() * scale));
  const int y0 = static_cast<int>(std::floor(box["y"].get<double>() * scale));
  const int x1 = static_cast<int>(std::ceil((box["x"].get<double>() + box["width"].get<double>()) * scale));
  const int y1 = static_cast<int>(std::ceil((box["y"].get<double>() + box["height"].get<double>()) * scale));
  int changed = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, a.height()); ++y) {
    for (int x = std::max(x0, 0); x < std::min(x1, a.width()); ++x) {
      const pf::Pixel p = a.pixelAt(x, y), q = b.pixelAt(x, y);
      if (p.r != q.r || p.g != q.g || p.b != q.b) ++changed;
    }
  }
  return changed;
}

TEST(SnapshotRoad, APictureTakenAfterTheCartFilledShowsTheCart) {
  pf::testing::TempDir dir;
  const std::string script = dir.file("cart-pictures.js");
  std::ofstream(script) << "load(" << Json(std::string(BRENOXA_SOURCE_DIR) + "/scripts/demo/lib.js").dump() << ");\n"
                        << "const dir = " << Json(dir.path()).dump() << ";\n" << R"js(
await signIn('88000001', 'dealer-pass', 'DealerBulletinController');
await step('purchase-tab', () => tapTab(1));
await step('purchase-page', () => waitForScreen('DealerPurchaseController'));
await step('catalogue', () => waitForPage('purchase.categories.length > 0 && purchase.packages.length > 0'));
await step('empty-cart', () => pageState('(function () { clearCart(); return renderCart(); })()'));
const total = await boxOf('#cartTotal');
await step('before', () => snapshot(dir + '/before.png'));
await step('cart', () => pageState("(function () { selectProduct('1001', 2); return renderCart(); })()"));
print('total ' + JSON.stringify(total));
print('shown ' + await pageState("byId('cartTotal').textContent"));
await step('after', () => snapshot(dir + '/after.png'));
)js";
  RoadRun run = runRoad({.road = "", .script = script});
  ASSERT_TRUE(run.started) << run.err;
  ASSERT_EQ(run.status, 0) << run.report();

  Json box;
  std::string shown;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) {
    if (line.rfind("total ", 0) == 0) box = Json::parse(line.substr(6));
    if (line.rfind("shown ", 0) == 0) shown = line.substr(6);
  }
  ASSERT_TRUE(box.is_object()) << run.report();
  EXPECT_NE(shown, "0") << "the cart stayed empty";
  pf::BitmapRef before = picture(dir.file("before.png"));
  pf::BitmapRef after = picture(dir.file("after.png"));
  ASSERT_TRUE(before && after);
  ASSERT_EQ(before->width(), after->width());
  ASSERT_EQ(before->height(), after->height());
  // The pictures are at the screen's scale; the app's screen is 375 points
  // wide.
  const double scale = static_cast<double>(before->width()) / 375.0;
  // The total's text changed where it lies; the top of the screen (the
  // navigation's title) did not.
  EXPECT_GT(changedIn(*before, *after, box, scale), 0) << "the picture after the change shows the cart as before";
  EXPECT_EQ(changedIn(*before, *after, Json{{"x", 0}, {"y", 0}, {"width", 375}, {"height", 20}}, scale), 0);
}

}  // namespace
}  // namespace e2e
