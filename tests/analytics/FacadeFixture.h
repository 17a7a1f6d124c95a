// The facade on a fresh runtime: virtual time in Asia/Shanghai (starting at
// 2024-03-11 10:00 local), a cellular network and store-only reporting, so
// that every reported event can be read back from the store in order; a
// collection stand-in for what goes out; the debug log captured.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "analytics/YWStat.h"
#include "analytics/YWStatSession.h"
#include "analytics/internal/FacadeState.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/analytics/UploadFixture.h"

namespace analytics::testing {

// 2024-03-11 00:00:00 in Asia/Shanghai.
inline constexpr double kLocalMidnight = 1710086400;

// Sets the zone before anything reads local time, and puts it back after.
class ShanghaiZone {
 public:
  ShanghaiZone() {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
  }
  ~ShanghaiZone() {
    if (old_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", old_.c_str(), 1);
    }
    ::tzset();
  }

 private:
  std::string old_;
};

class FacadeFixture : public UploadFixture {
 protected:
  explicit FacadeFixture(double start = kLocalMidnight + 10 * 3600) : clock_(start) {
    setNetwork(kCellular);
    config().setReportStrategy(6);
    config().setDebugEnable(true);
  }
  // The queues drained and the observers removed while the stand-in lives.
  ~FacadeFixture() override { runtime().tearDown(); }

  internal::FacadeState& state() { return runtime().facade(); }
  void post(const char* name) { pf::NotificationCenter::defaultCenter().post(name); }
  void advance(double seconds) { clock_.advance(seconds); }
  void setWall(double seconds) { clock_.clock().setWall(seconds); }

  // Every stored event, oldest first, once the queues have run out.
  std::vector<pf::Value> stored() {
    drain();
    std::vector<pf::Value> events;
    YWStatRows rows;
    store().execQuery(rows, "select content from events order by ts, event_id");
    for (const auto& row : rows) events.push_back(pf::JSONSerialization::read(row[0]));
    return events;
  }
  std::vector<pf::Value> storedOfType(std::int32_t type) {
    std::vector<pf::Value> events;
    for (const pf::Value& event : stored()) {
      if (event.get("et").intValue() == type) events.push_back(event);
    }
    return events;
  }
  bool logged(const std::string& line) const { return log_.contains(line); }

  ShanghaiZone zone_;
  pf::ScopedVirtualClock clock_;
  pf::LogCapture log_;
};

}  // namespace analytics::testing
