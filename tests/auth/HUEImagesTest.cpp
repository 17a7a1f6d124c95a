// Where the SDK's screens find their pictures: "hue.bundle" first, then the
// framework's copy — except the scan line, which only "hue.bundle" gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "auth/HUEConfirmViewController.h"
#include "auth/SDCQRCodeReaderOverlayView.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Screen.h"
#include "tests/support/TestSupport.h"

namespace auth {
namespace {

// Runs the screens against a temporary resource folder, so that each test decides which of the two
// bundles holds a picture. SetUp notes where the real pictures lie, makes both bundle folders
// empty and switches the main bundle to them. The tests then copy in single pictures with put,
// build a screen and look at the images its views hold. Pictures have to be in place before the
// screen is built.
class HUEImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the switch below, while the main bundle is still the real one; read later, it
    // would name the empty test folder.
    source_ = pf::Bundle::main().resourcePath() + "/hue.bundle/";
    ASSERT_TRUE(pf::FileManager::createDirectory(dir_.file("hue.bundle"), true));
    ASSERT_TRUE(pf::FileManager::createDirectory(dir_.file(framework_), true));
    ::setenv("BRENOXA_RESOURCES", dir_.path().c_str(), 1);
    pf::Bundle::resetMain();
  }
  void TearDown() override {
    ::unsetenv("BRENOXA_RESOURCES");
    // Resets only after the variable is gone, so that the next user of the main bundle does not
    // get this test's folder.
    pf::Bundle::resetMain();
  }
  // Copies the tree's picture `name` into `folder` of the test bundle, as `as`.
  void put(const std::string& folder, const std::string& name, const std::string& as = "") {
    ASSERT_TRUE(pf::FileManager::copyItem(source_ + name, dir_.file(folder + "/" + (as.empty() ? name : as))));
  }

  pf::testing::TempDir dir_;
  std::string source_;
  const std::string framework_ = "Frameworks/hue.framework/hue.bundle";
};

TEST_F(HUEImagesTest, ConfirmIconsComeFromHueBundleThenTheFrameworkCopy) {
  put("hue.bundle", "vov_hue_account.png");
  put("hue.bundle", "vov_hue_device.png");
  put("hue.bundle", "vov_hue_location.png");
  put(framework_, "vov_hue_time.png");
  // The framework's account picture has another size: hue.bundle's wins.
  put(framework_, "vov_hue_device.png", "vov_hue_account.png");

  auto screen = std::make_shared<HUEConfirmViewController>();
  screen->view();
  std::vector<pf::ImagePtr> images;
  for (const auto& v : screen->InfoView()->subviews()) {
    if (auto icon = std::dynamic_pointer_cast<pf::ImageView>(v)) images.push_back(icon->image());
  }
  // Stops here on a wrong count, because images[0] and images[3] are indexed below.
  ASSERT_EQ(images.size(), 4u);
  for (const auto& image : images) EXPECT_TRUE(image);
  EXPECT_EQ(images[0]->size(), pf::Image::withContentsOfFile(source_ + "vov_hue_account.png")->size());
  // The time icon was put only in the framework's copy, so this one proves the fallback.
  EXPECT_EQ(images[3]->size(), pf::Image::withContentsOfFile(source_ + "vov_hue_time.png")->size());
}

TEST_F(HUEImagesTest, TheScanLineIsOnlyLookedUpInHueBundle) {
  put(framework_, "bg_camera_scan.png");
  put(framework_, "bg_camera_scan_line.png");
  auto overlay = SDCQRCodeReaderOverlayView::initWithFrame(pf::Screen::main().bounds());
  EXPECT_TRUE(overlay->viewfinderView()->image());
  EXPECT_FALSE(overlay->scanLineView()->image());

  put("hue.bundle", "bg_camera_scan_line.png");
  // Built anew, since the first overlay was made while hue.bundle had no scan line.
  overlay = SDCQRCodeReaderOverlayView::initWithFrame(pf::Screen::main().bounds());
  EXPECT_TRUE(overlay->scanLineView()->image());
}

}  // namespace
}  // namespace auth
