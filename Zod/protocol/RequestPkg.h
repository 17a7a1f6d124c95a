// The request header of every message to the collection server: which app,
// device and SDK sends it, the command, and the body bytes. Every field is
// always written, zero and empty ones included.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Zod/protocol/TlvStructBase.h"

namespace zod {

struct RequestPkg : analyticstaf::TlvStructBase {
  std::int32_t platformId = 0;                  // 0
  std::string productId;                        // 1
  std::string bundleId;                         // 2
  std::string productVersion;                   // 3
  std::string channel;                          // 4
  std::string sdkVersion;                       // 5
  std::int32_t cmd = 0;                         // 6
  std::vector<std::uint8_t> sBuffer;            // 7: the body
  std::string model;                            // 8
  std::string hardwareOs;                       // 9
  std::map<std::string, std::string> reserved;  // 10
  std::string sessionId;                        // 11
  std::int64_t strategylastUpdateTime = 0;      // 12
  std::string sdkId;                            // 13
  std::string deviceId;                         // 14
  std::string apn;                              // 15
  std::int64_t unused16 = 0;                    // 16: never set
  std::string unused17;                         // 17: never set
  std::string zidev;                            // 18
  std::string unused19;                         // 19: never set
  std::string unused20;                         // 20: never set
  std::string unused21;                         // 21: never set
  std::string networkType;                      // 22
  std::string idfv;                             // 23

  std::string className() const override { return "zod.RequestPkg"; }
  void writeTo(analyticstaf::TlvOutputStream& os) const override;
  // Reads every field as required (the collection server's side).
  void readFrom(analyticstaf::TlvInputStream& is) override;
};

}  // namespace zod
