// Bodies and reply builders shared by the codec tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Zod/ZodBundleUtil.h"
#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/TlvOutputStream.h"
#include "Zod/protocol/UniPacket.h"
#include "Zod/protocol/ZodLocalObjInitWithPkgProtocol.h"
#include "Zod/protocol/ZodObjTransToTlvBufferProtocol.h"
#include "platform/foundation/Object.h"
#include "tests/support/TestSupport.h"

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

// Decoded replies hand their device id and status to the environment
// record, which keeps them in its settings file: every test of these
// programs runs under a home of its own.
class IsolatedHome : public ::testing::Environment {
 public:
  void SetUp() override { home_ = std::make_unique<pf::testing::ScopedHome>(); }
  void TearDown() override {
    ZodBundleUtil::waitForKeychainWrites();
    home_.reset();
  }

 private:
  std::unique_ptr<pf::testing::ScopedHome> home_;
};
inline ::testing::Environment* const kIsolatedHome = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

}  // namespace zod::testing
