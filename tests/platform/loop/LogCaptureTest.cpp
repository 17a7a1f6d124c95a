// Log captures that come and go while other threads log: a line handed to a
// capture as it is destroyed must not be written into freed memory.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/foundation/Log.h"

namespace {

TEST(LogCapture, CapturesComeAndGoWhileOtherThreadsLog) {
  // Lines logged between captures go nowhere rather than to standard error.
  pf::LogSink previous = pf::setLogSink([](std::string_view) {});
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int i = 0; i < 3; ++i) {
    loggers.emplace_back([&stop] {
      while (!stop.load(std::memory_order_relaxed)) pf::log("a line from a busy thread");
    });
  }
  for (int i = 0; i < 2000; ++i) {
    auto capture = std::make_unique<pf::LogCapture>();
    pf::log("a line of this capture");
    EXPECT_TRUE(capture->contains("a line of this capture"));
  }
  stop = true;
  for (auto& t : loggers) t.join();
  pf::setLogSink(std::move(previous));
}

}  // namespace
