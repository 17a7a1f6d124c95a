// The reply header from the collection server: result, command and the
// (enciphered, compressed) body. Reading resets every field to 0 or empty
// first, so an absent optional field reads as such.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "Zod/protocol/TlvFieldStruct.h"

namespace zod {

struct ResponsePkg : analyticstaf::TlvFieldStruct<ResponsePkg> {
  std::int8_t result = 0;
  std::int32_t cmd = 0;
  std::vector<std::uint8_t> sBuffer;
  std::string gateWayIp;
  std::int64_t serverTime = 0;
  std::string status;
  std::string zidev;

  std::string className() const override { return "zod.ResponsePkg"; }
  static constexpr auto fields() {
    using namespace analyticstaf;
    using S = ResponsePkg;
    return std::tuple{
        TlvField{0, &S::result, kTlvRequired | kTlvReset},
        TlvField{1, &S::cmd, kTlvRequired | kTlvReset},
        TlvField{2, &S::sBuffer, kTlvOptional | kTlvReset},
        TlvField{3, &S::gateWayIp, kTlvOptional | kTlvReset},
        TlvField{4, &S::serverTime, kTlvOptional | kTlvReset},
        TlvField{5, &S::status, kTlvOptional | kTlvReset},
        TlvField{6, &S::zidev, kTlvOptional | kTlvReset},
    };
  }
};

}  // namespace zod
