// Bodies and reply builders shared by the codec tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/TlvOutputStream.h"
#include "Zod/protocol/UniPacket.h"
#include "Zod/protocol/ZodLocalObjInitWithPkgProtocol.h"
#include "Zod/protocol/ZodObjTransToTlvBufferProtocol.h"
#include "platform/foundation/Object.h"

namespace zod::testing {

// A body that writes and reads one string (tag 0) and one number (tag 1).
class NoteBody : public pf::Object,
                 public ZodObjTransToTlvBufferProtocol,
                 public ZodLocalObjInitWithPkgProtocol {
 public:
  NoteBody() = default;
  NoteBody(std::string text, std::int64_t number) : text(std::move(text)), number(number) {}
  std::string className() const override { return "NoteBody"; }
  void setDataToBuffer(analyticstaf::TlvOutputStream* jout) override {
    jout->write(text, 0);
    jout->write(number, 1);
  }
  void initLocalObjWithPkgBuffer(analyticstaf::TlvInputStream* jin) override {
    jin->read(text, 0, true);
    jin->read(number, 1, true);
  }
  std::string text;
  std::int64_t number = 0;
};

// An object that can do neither.
class PlainObject : public pf::Object {
 public:
  std::string className() const override { return "PlainObject"; }
};

// A reply envelope holding `header` under "detail" with `typeName`.
template <class Header>
std::vector<std::uint8_t> replyEnvelope(const Header& header, const std::string& typeName = "zod.ResponsePkg",
                                        const std::string& attribute = "detail") {
  analyticspkg::UniPacket packet;
  packet.servantName = "ZodServer";
  packet.funcName = "sync";
  analyticstaf::TlvOutputStream os;
  os.write(header, 0);
  packet.data()[attribute][typeName] = os.bytes();
  std::vector<std::uint8_t> out;
  packet.encode(out);
  return out;
}

}  // namespace zod::testing
