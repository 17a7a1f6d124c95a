// Fixtures of the Yoowa SDK tests: a fresh device directory, home and SDK
// runtime per test, the in-process URL-scheme registry, and a delegate that
// records what it is given.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/URLSchemeRegistry.h"
#include "tests/platform/uikit/UIKitFixtures.h"
#include "tests/support/TestSupport.h"
#include "yoowa/YWApiDelegate.h"
#include "yoowa/YWRuntime.h"

namespace yoowa::testing {

inline std::string repeat(std::size_t n, char c = 'a') { return std::string(n, c); }
inline pf::Data bytes(std::size_t n, std::uint8_t v = 7) { return pf::Data(n, v); }
inline pf::Data bytesOf(const std::string& s) { return pf::Data(s.begin(), s.end()); }

// A small valid PNG.
inline pf::Data pngBytes() {
  auto bitmap = pf::Bitmap::filled(4, 4, pf::Color{1, 0, 0, 1});
  auto image = pf::Image::withBitmap(bitmap);
  return image->pngData();
}

class RecordingDelegate : public YWApiDelegate {
 public:
  bool answersReq = true;
  bool answersResp = true;
  std::vector<std::shared_ptr<BaseReq>> reqs;
  std::vector<std::shared_ptr<BaseResp>> resps;
  bool respondsToOnReq() const override { return answersReq; }
  bool respondsToOnResp() const override { return answersResp; }
  void onReq(const std::shared_ptr<BaseReq>& r) override { reqs.push_back(r); }
  void onResp(const std::shared_ptr<BaseResp>& r) override { resps.push_back(r); }
};

// Each test: its own device directory and home, a fresh SDK runtime, an
// in-process URL registry, and the system version `version`.
class YoowaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRuntime();
    pf::URLSchemeRegistry::install(std::make_shared<pf::InProcessURLSchemeRegistry>());
    setSystemVersion("9.3.5");
  }
  void TearDown() override {
    resetRuntime();
    pf::URLSchemeRegistry::install(nullptr);
  }
  // The SDK caches the version: a new runtime reads it afresh.
  void setSystemVersion(const std::string& v) {
    pf::Device::current().setSystemVersion(v);
    resetRuntime();
  }
  // Runs the main loop until pred() holds (30 s guard).
  bool pump(const std::function<bool()>& pred) { return pf::testing::pumpUntil(pred); }
  // A few turns of the main loop, for "nothing happens" checks.
  void settle() {
    for (int i = 0; i < 5; ++i) pf::testing::mainTurn();
  }

  pf::testing::ScopedDeviceDir device_;
  pf::testing::ScopedHome home_;
};

}  // namespace yoowa::testing
