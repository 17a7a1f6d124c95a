// The reply header from the collection server: result, command and the
// (enciphered, compressed) body.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Zod/protocol/TlvStructBase.h"

namespace zod {

struct ResponsePkg : analyticstaf::TlvStructBase {
  std::int8_t result = 0;             // 0, required
  std::int32_t cmd = 0;               // 1, required
  std::vector<std::uint8_t> sBuffer;  // 2
  std::string gateWayIp;              // 3
  std::int64_t serverTime = 0;        // 4
  std::string status;                 // 5
  std::string zidev;                  // 6

  std::string className() const override { return "zod.ResponsePkg"; }
  void writeTo(analyticstaf::TlvOutputStream& os) const override;
  // Resets every field to 0 or empty, then reads them.
  void readFrom(analyticstaf::TlvInputStream& is) override;
};

}  // namespace zod
