// The fields of the envelope that carries every exchange with the collection
// server, written directly after its length prefix (no struct head).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace analyticstaf {

class TlvOutputStream;
class TlvInputStream;

struct RequestPacket {
  // Status keys defined for the envelope; nothing sets or reads them.
  static constexpr const char* kStatusResultCode = "STATUS_RESULT_CODE";
  static constexpr const char* kStatusResultDesc = "STATUS_RESULT_DESC";

  std::int16_t version = 2;                     // tag 1, required
  std::int8_t packetType = 0;                   // tag 2
  std::int32_t messageType = 0;                 // tag 3
  std::int32_t requestId = 0;                   // tag 4, required
  std::string servantName;                      // tag 5, required
  std::string funcName;                         // tag 6, required
  std::vector<std::uint8_t> buffer;             // tag 7, required: the attribute map
  std::int32_t timeout = 0;                     // tag 8
  std::map<std::string, std::string> context;  // tag 9
  std::map<std::string, std::string> status;   // tag 10

  void writeTo(TlvOutputStream& os) const;
  // Does not reset: an absent optional field keeps its value.
  void readFrom(TlvInputStream& is);
};

}  // namespace analyticstaf
