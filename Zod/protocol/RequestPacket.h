// The fields of the envelope that carries every exchange with the collection
// server, written directly after its length prefix (no struct head).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Zod/protocol/TlvFieldStruct.h"

namespace analyticstaf {

struct RequestPacket {
  // Status keys defined for the envelope; nothing sets or reads them.
  static constexpr const char* kStatusResultCode = "STATUS_RESULT_CODE";
  static constexpr const char* kStatusResultDesc = "STATUS_RESULT_DESC";

  std::int16_t version = 2;
  std::int8_t packetType = 0;
  std::int32_t messageType = 0;
  std::int32_t requestId = 0;
  std::string servantName;
  std::string funcName;
  std::vector<std::uint8_t> buffer;  // the attribute map
  std::int32_t timeout = 0;
  std::map<std::string, std::string> context;
  std::map<std::string, std::string> status;

  static constexpr auto fields() {
    using S = RequestPacket;
    return std::tuple{
        TlvField{1, &S::version, kTlvRequired},
        TlvField{2, &S::packetType, kTlvOptional},
        TlvField{3, &S::messageType, kTlvOptional},
        TlvField{4, &S::requestId, kTlvRequired},
        TlvField{5, &S::servantName, kTlvRequired},
        TlvField{6, &S::funcName, kTlvRequired},
        TlvField{7, &S::buffer, kTlvRequired},
        TlvField{8, &S::timeout, kTlvOptional},
        TlvField{9, &S::context, kTlvOptional},
        TlvField{10, &S::status, kTlvOptional},
    };
  }

  void writeTo(TlvOutputStream& os) const { writeTlvFields(os, *this); }
  // Does not reset: an absent optional field keeps its value.
  void readFrom(TlvInputStream& is) { readTlvFields(is, *this); }
};

}  // namespace analyticstaf
