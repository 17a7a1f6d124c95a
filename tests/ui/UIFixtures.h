// Fixtures shared by the UI component tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"
#include "tests/support/TestSupport.h"

namespace ui::testing {

// One turn of the main loop that does not wait.
inline void mainTurn() { pf::RunLoop::main().runMode(pf::RunLoop::kDefaultMode, 0); }

// Pumps the main loop until pred() holds (30 s real-time guard).
inline bool pumpUntil(const std::function<bool()>& pred) {
  return pf::RunLoop::main().runUntil(pred, 30.0);
}

// Measures every text at one given size, so layout numbers are exact.
class FixedSizeMeasurer : public pf::TextMeasurer {
 public:
  explicit FixedSizeMeasurer(pf::Size size) : size_(size) {}
  pf::Size measure(std::string_view text, const pf::TextAttributes&, pf::Size,
                   std::uint32_t) override {
    return text.empty() ? pf::Size() : size_;
  }
  double lineHeight(const pf::Font&) override { return size_.height; }
  double ascender(const pf::Font&) override { return size_.height * 0.8; }
  double descender(const pf::Font&) override { return -size_.height * 0.2; }

 private:
  pf::Size size_;
};

// An application delegate with one visible window of the given size.
class WindowDelegate : public pf::ApplicationDelegate {
 public:
  explicit WindowDelegate(pf::Rect frame) : window_(std::make_shared<pf::Window>(frame)) {
    window_->setRootViewController(pf::ViewController::make());
    window_->makeKeyAndVisible();
  }
  std::shared_ptr<pf::Window> window() const override { return window_; }

 private:
  std::shared_ptr<pf::Window> window_;
};

// Installs a WindowDelegate of `frame` as the application's delegate.
inline std::shared_ptr<WindowDelegate> installWindow(pf::Rect frame = pf::Rect(0, 0, 320, 480)) {
  auto delegate = std::make_shared<WindowDelegate>(frame);
  pf::Application::shared().setDelegate(delegate);
  return delegate;
}

// Every post of the given names, in order.
class NotificationLog {
 public:
  explicit NotificationLog(std::vector<std::string> names) {
    for (const auto& name : names) {
      pf::NotificationCenter::defaultCenter().addObserver(
          this, name, nullptr, [this](const pf::Notification& n) { posts.push_back(n); });
    }
  }
  ~NotificationLog() { pf::NotificationCenter::defaultCenter().removeObserver(this); }
  NotificationLog(const NotificationLog&) = delete;
  NotificationLog& operator=(const NotificationLog&) = delete;
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& n : posts) out.push_back(n.name);
    return out;
  }
  std::vector<pf::Notification> posts;
};

// Where tests leave pictures for a person to look at.
inline std::string snapshotPath(const std::string& name) {
  return std::string(BRENOXA_BINARY_DIR) + "/ui-snapshots/" + name;
}

}  // namespace ui::testing
