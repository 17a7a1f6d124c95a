// The kinds of analytics event: page view (1), session environment (2),
// error (3), custom (1000), addition and account (both 1001), monitor
// statistics (1002), game user (1003) and speed test (1004). Each adds its
// own keys to the common ones of YWStatEvent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "analytics/YWStatEvent.h"
#include "analytics/YWStatTypes.h"
#include "platform/foundation/Value.h"

namespace analytics {

class YWStatPageView : public YWStatEvent {
 public:
  std::int32_t getType() const override { return 1; }
  // A refer equal to the page becomes "-" on the event itself.
  void encode(const pf::Value& dict) override;

  std::uint32_t duration = 0;
  Text page;
  Text refer;
};

class YWStatCustomEvent : public YWStatEvent {
 public:
  std::int32_t getType() const override { return 1000; }
  void encode(const pf::Value& dict) override;

  Text eventID;
  pf::Value args;  // an array, or nil
  pf::Value kvs;   // a dictionary, or nil
  std::uint32_t duration = 0;
};

class YWStatAdditionEvent : public YWStatEvent {
 public:
  std::int32_t getType() const override { return 1001; }
  void encode(const pf::Value& dict) override;
};

class YWStatAccountEvent : public YWStatEvent {
 public:
  std::int32_t getType() const override { return 1001; }
  void encode(const pf::Value& dict) override;
};

// The result of one call to an application interface, filled by the
// application.
struct YWStatAppMonitorStat {
  Text interface;
  std::uint32_t requestPackageSize = 0;
  std::uint32_t responsePackageSize = 0;
  std::uint64_t consumedMilliseconds = 0;
  std::int32_t returnCode = 0;
  std::int32_t resultType = 0;
  std::uint32_t sampling = 0;  // 0: not set, reported (and kept) as 1
};

class YWStatMonitorStatEvent : public YWStatEvent {
 public:
  std::int32_t getType() const override { return 1002; }
  // Adds nothing without a record or its interface.
  void encode(const pf::Value& dict) override;

  std::shared_ptr<YWStatAppMonitorStat> stat;
};

class YWStatGameUserEvent : public YWStatEvent {
 public:
  std::int32_t getType() const override { return 1003; }
  void encode(const pf::Value& dict) override;

  Text uid;
  Text world;
  Text level;
};

class YWStatTestSpeedEvent : public YWStatEvent {
 public:
  std::int32_t getType() const override { return 1004; }
  void encode(const pf::Value& dict) override;

  Text sp;
  Text op;
  Text cn;
};

// The network kind: "WIFI", else "CellNetwork", else nil (no network).
Text YWStatNetworkKind();

}  // namespace analytics
