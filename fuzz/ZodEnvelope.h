// Pieces the crash-exchange fuzz targets share: a header whose fields are
// raw bytes, and the envelope that client and collection server both put
// around a header.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Zod/protocol/TlvOutputStream.h"
#include "Zod/protocol/UniPacket.h"

namespace fuzz {

// A header of the given type name ("zod.RequestPkg", "zod.ResponsePkg")
// whose fields are whatever bytes the input holds.
struct RawTlvHeader : analyticstaf::TlvStructBase {
  RawTlvHeader(std::string type, std::string fields) : type(std::move(type)), fields(std::move(fields)) {}
  std::string type;
  std::string fields;
  std::string className() const override { return type; }
  void writeTo(analyticstaf::TlvOutputStream& os) const override {
    os.buffer().writeBuf(fields.data(), fields.size());
  }
  void readFrom(analyticstaf::TlvInputStream&) override {}
};

// The envelope of one sync call around `header`.
inline std::string zodEnvelope(const analyticstaf::TlvStructBase& header) {
  analyticspkg::UniPacket packet;
  packet.servantName = "ZodServer";
  packet.funcName = "sync";
  packet.put("detail", header);
  std::vector<std::uint8_t> out;
  packet.encode(out);
  return std::string(out.begin(), out.end());
}

}  // namespace fuzz
