// A fresh analytics runtime that uploads to a collection stand-in on
// loopback, under a key made for this run and given to both sides, on a
// network that the test decides (Wi-Fi unless told otherwise).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatDispatcher.h"
#include "analytics/YWStatEnvEvents.h"
#include "analytics/YWStatEvents.h"
#include "analytics/YWStatHelper.h"
#include "analytics/YWStatRuntime.h"
#include "analytics/YWStatStore.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Text.h"
#include "platform/net/Reachability.h"
#include "sim/analytics/AnalyticsCollector.h"
#include "tests/analytics/AnalyticsFixture.h"

namespace analytics::testing {

inline constexpr std::uint32_t kWiFi = pf::net::kReachabilityFlagReachable;
inline constexpr std::uint32_t kCellular =
    pf::net::kReachabilityFlagReachable | pf::net::kReachabilityFlagIsWWAN;
inline constexpr std::uint32_t kNoNetwork = 0;

// 32 lower-case hexadecimal characters, new for every call.
inline std::string makeKey() {
  const pf::Data bytes = pf::crypto::randomBytes(16);
  std::string key;
  for (std::uint8_t b : bytes) key += pf::text::format("%02x", b);
  return key;
}

// Sets a setting's environment override for the life of the object.
class ScopedSetting {
 public:
  ScopedSetting(const std::string& key, const std::string& value)
      : name_(pf::Settings::environmentName(key)) {
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedSetting() { ::unsetenv(name_.c_str()); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  std::string name_;
};

inline std::shared_ptr<YWStatCustomEvent> customEvent(const std::string& id) {
  auto event = std::make_shared<YWStatCustomEvent>();
  event->eventID = id;
  return event;
}

class UploadFixture : public ::testing::Test {
 protected:
  UploadFixture()
      : key_(makeKey()),
        keySetting_(kYWStatRC4KeySetting, key_),
        collector_(sim::AnalyticsCollector::start({0, key_})),
        network_(std::make_shared<pf::net::FakeReachabilitySource>(kWiFi)) {
    runtime().setReachabilitySource(network_);
    runtime().setUserStore(std::make_shared<MemoryUserStore>(
        std::make_shared<YWStatUser>(YWStatUser{"u", 0, "1.0", 0})));
    config().setStatReportURL(collector_->reportURL());
  }

  YWStatRuntime& runtime() { return YWStatRuntime::current(); }
  YWStatConfig& config() { return runtime().config(); }
  YWStatStore& store() { return runtime().store(); }
  YWStatDispatcher& dispatcher() { return runtime().dispatcher(); }
  sim::AnalyticsCollector& collector() { return *collector_; }
  void setNetwork(std::uint32_t flags) { network_->setFlags(flags); }

  // Lets every queued step of the SDK run out: the task queue, the store's
  // and the uploader's, in the order in which they hand work on.
  void drain(int rounds = 4) {
    for (int i = 0; i < rounds; ++i) {
      pf::dispatch::sync(runtime().taskQueue(), [] {});
      pf::dispatch::sync(store().taskQueue(), [] {});
      pf::dispatch::sync(dispatcher().taskQueue(), [] {});
      pf::dispatch::sync(store().taskQueue(), [] {});
    }
  }

  // The events' "ei" in the order the stand-in accepted them.
  std::vector<std::string> receivedIds() const {
    std::vector<std::string> ids;
    for (const pf::Value& event : collector_->events()) ids.push_back(event.get("ei").stringValue());
    return ids;
  }

  // Every accepted request's event count, in order.
  std::vector<std::size_t> batchSizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& r : collector_->received()) {
      if (r.accepted) sizes.push_back(pf::JSONSerialization::read(r.json).count());
    }
    return sizes;
  }

  // The waiting events' "ei", oldest first.
  std::vector<std::string> storedIds() {
    std::vector<std::string> ids;
    YWStatRows rows;
    store().execQuery(rows, "select content from events order by ts, event_id");
    for (const auto& row : rows) {
      ids.push_back(pf::JSONSerialization::read(row[0]).get("ei").stringValue());
    }
    return ids;
  }

  AnalyticsEnvironment env_;
  std::string key_;
  ScopedSetting keySetting_;
  std::unique_ptr<sim::AnalyticsCollector> collector_;
  std::shared_ptr<pf::net::FakeReachabilitySource> network_;
};

}  // namespace analytics::testing
