// libFuzzer targets for the crash reporter's decoders, one program each:
//   zod_fuzz_tlv       the TLV reader (every value kind, skipping, nesting)
//   zod_fuzz_envelope  the envelope and its attribute map
//   zod_fuzz_body      the body codec: decipher, inflate, decode by command
// Every input must end in a decoded value or the codec's error: never a
// crash, a leak, a hang or a huge allocation (run with -malloc_limit_mb=64).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "Zod/ZodEncryptUtil.h"
#include "Zod/ZodZipUtil.h"
#include "Zod/protocol/RequestPkg.h"
#include "Zod/protocol/ResponsePkg.h"
#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/TlvOutputStream.h"
#include "Zod/protocol/UniPacket.h"
#include "Zod/protocol/internal/ZodMixPackage.h"
#include "Zod/protocol/ZodProtocolDataRegister.h"
#include "Zod/protocol/internal/ZodReqDataPackage.h"
#include "platform/foundation/Settings.h"

namespace {

using analyticstaf::TlvInputStream;
using analyticstaf::TlvOutputStream;
using Bytes = std::vector<std::uint8_t>;

// A structure with a field of every kind the system reads.
struct AllKinds : analyticstaf::TlvStructBase {
  bool flag = false;
  std::int8_t c = 0;
  std::int16_t s = 0;
  std::int32_t i = 0;
  std::int64_t l = 0;
  std::string text;
  Bytes bytes;
  std::map<std::string, std::string> strings;
  std::map<std::int32_t, Bytes> byCommand;
  std::map<std::string, std::map<std::string, Bytes>> attributes;
  std::vector<std::string> list;
  std::vector<AllKinds> children;

  std::string className() const override { return "fuzz.AllKinds"; }
  void writeTo(TlvOutputStream&) const override {}
  void readFrom(TlvInputStream& is) override {
    is.read(flag, 0, false);
    is.read(c, 1, false);
    is.read(s, 2, false);
    is.read(i, 3, false);
    is.read(l, 4, false);
    is.read(text, 5, false);
    is.read(bytes, 6, false);
    is.read(strings, 7, false);
    is.read(byCommand, 8, false);
    is.read(attributes, 9, false);
    is.read(list, 10, false);
    is.read(children, 11, false);
  }
};

// A leaf body for the registry.
class LeafBody : public pf::Object, public zod::ZodLocalObjInitWithPkgProtocol {
 public:
  void initLocalObjWithPkgBuffer(TlvInputStream* jin) override {
    AllKinds k;
    jin->read(k, 0, false);
    zod::ResponsePkg r;
    jin->read(r, 1, false);
  }
};

void registerBodies() {
  static bool done = [] {
    auto& reg = zod::ZodProtocolDataRegister::sharedInstance();
    reg.registResponseObjectType(zod::ZodResponseObjectType::of<zod::ZodMixPackage>("ZodMixPackage"), 510);
    reg.registResponseObjectType(zod::ZodResponseObjectType::of<LeafBody>("LeafBody"), 630);
    reg.registResponseObjectType(zod::ZodResponseObjectType::of<LeafBody>("LeafBody"), 640);
    return true;
  }();
  (void)done;
}

[[maybe_unused]] void fuzzTlv(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::uint8_t mode = data[0] % 4;
  TlvInputStream is(data + 1, size - 1);
  try {
    switch (mode) {
      case 0: {
        AllKinds k;
        is.read(k, 0, true);
        break;
      }
      case 1: {
        zod::RequestPkg r;
        is.read(r, 0, true);
        break;
      }
      case 2: {
        zod::ResponsePkg r;
        is.read(r, 0, true);
        break;
      }
      default:
        while (is.buffer().remaining() > 0) is.skipField();
    }
  } catch (const std::exception&) {
  }
}

[[maybe_unused]] void fuzzEnvelope(const std::uint8_t* data, std::size_t size) {
  analyticspkg::UniPacket packet;
  try {
    packet.decode(data, size);
  } catch (const std::exception&) {
    return;
  }
  try {
    zod::ResponsePkg rsp;
    packet.get("detail", rsp);
  } catch (const std::exception&) {
  }
  try {
    zod::RequestPkg req;
    packet.get("detail", req);
  } catch (const std::exception&) {
  }
}

[[maybe_unused]] void fuzzBody(const std::uint8_t* data, std::size_t size) {
  registerBodies();
  if (size == 0) return;
  const std::uint8_t mode = data[0] % 3;
  const zod::ZodData rest = zod::makeData(Bytes(data + 1, data + size));
  zod::ZodReqDataPackage codec;
  const std::string key = codec.encPubKey();
  if (mode == 2) {
    // The primitives on raw input.
    zod::ZodZipUtil::gunzip(rest);
    zod::ZodEncryptUtil::deCryptDES(rest, key);
    return;
  }
  // A well-formed reply around the input: enciphered as it is (so inflate
  // sees it), or compressed first (so the body readers see it).
  zod::ZodData body = mode == 0 ? rest : zod::ZodZipUtil::gzip(rest);
  zod::ResponsePkg header;
  header.cmd = size > 1 && (data[1] & 1) ? 630 : 510;
  if (body && !body->empty()) {
    zod::ZodData enc = zod::ZodEncryptUtil::enCryptDES(body, key);
    if (enc) header.sBuffer = *enc;
  }
  analyticspkg::UniPacket packet;
  packet.servantName = "ZodServer";
  packet.funcName = "sync";
  packet.put("detail", header);
  Bytes envelope;
  packet.encode(envelope);
  pf::ErrorPtr error;
  codec.createRspData(zod::makeData(std::move(envelope)), &error);
}

}  // namespace

// The keys are read from the settings once; the environment then answers
// every later look-up without touching the file.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* name : {zod::ZodReqDataPackage::kRequestKeySetting,
                           zod::ZodReqDataPackage::kResponseKeySetting}) {
    const std::string value = pf::Settings::string(name);
    ::setenv(pf::Settings::environmentName(name).c_str(), value.c_str(), 1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#if defined(ZOD_FUZZ_TARGET_tlv)
  fuzzTlv(data, size);
#elif defined(ZOD_FUZZ_TARGET_envelope)
  fuzzEnvelope(data, size);
#elif defined(ZOD_FUZZ_TARGET_body)
  fuzzBody(data, size);
#else
#error "define ZOD_FUZZ_TARGET_tlv, _envelope or _body"
#endif
  return 0;
}
