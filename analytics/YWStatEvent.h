// YWStatEvent — one analytics event and its JSON text. The tracking
// operations make and fill an event; the report path, the store and the
// upload turn it into one JSON object with toJsonString. Each kind is a
// subclass that names its type code and adds its own keys (YWStatEvents.h).
//
// An event holds no lock: fill it on one thread, then hand it on. The event
// index it writes as "idx" belongs to the runtime and is shared by all
// threads.
#pragma once

#include <cstdint>
#include <string>

#include "analytics/YWStatTypes.h"
#include "platform/foundation/Value.h"

namespace analytics {

class YWStatEventProtocol {
 public:
  virtual ~YWStatEventProtocol() = default;
  // The event's type code.
  virtual std::int32_t getType() const = 0;
  // Adds the kind's own keys to the dictionary being built (a dictionary
  // Value: its mutators act on the shared container).
  virtual void encode(const pf::Value& dict) = 0;
};

class YWStatEvent : public YWStatEventProtocol {
 public:
  // ts = the current time (pf::Clock), whole seconds.
  YWStatEvent();

  std::int32_t getType() const override { return 0; }
  void encode(const pf::Value&) override {}

  // toJsonString(true).
  std::string toJsonString() { return toJsonString(true); }
  // The event as one compact JSON object; "" (and the log line "error json
  // format") when a value cannot be written. `count` raises the runtime's
  // event index first, also when the encoding fails.
  std::string toJsonString(bool count);

  std::uint32_t sid = 0;  // the session id
  std::uint32_t ts = 0;   // seconds since 1970, the fraction cut off
  Text appkey;            // nil: the configured app key applies
  bool isRealTime = false;
};

// Writes `text` under `key` when it is not nil.
void YWStatPutText(const pf::Value& dict, const char* key, const Text& text);

}  // namespace analytics
