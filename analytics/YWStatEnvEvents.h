// The two event kinds that carry a picture of the device and the
// application: the session-environment event (2), reported at the start of
// every session with the environment as a nested object and the online
// configuration versions, and the error event (3), with the environment,
// the customer's identifiers and the account as a JSON text inside it.
#pragma once

#include <cstdint>

#include "analytics/YWStatEvent.h"
#include "analytics/YWStatTypes.h"

namespace analytics {

class YWStatSessionEnv : public YWStatEvent {
 public:
  std::int32_t getType() const override { return 2; }
  void encode(const pf::Value& dict) override;
};

class YWStatErrorEvent : public YWStatEvent {
 public:
  std::int32_t getType() const override { return 3; }
  void encode(const pf::Value& dict) override;

  Text error;              // only its first 100 lines are reported
  std::uint32_t attr = 0;  // 0 an error text, 1 a caught exception
  Text availableMemory;    // decimal texts; nil unless set
  Text freeDiskSpace;
  Text processName;
};

// `text` cut to its first 100 lines ("\n"-separated pieces).
std::string YWStatFirstLines(const std::string& text, std::size_t lines = 100);

}  // namespace analytics
