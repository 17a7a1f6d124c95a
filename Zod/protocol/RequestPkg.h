// The request header of every message to the collection server: which app,
// device and SDK sends it, the command, and the body bytes. Every field is
// always written, zero and empty ones included; reading takes every field as
// required (the collection server's side).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Zod/protocol/TlvFieldStruct.h"

namespace zod {

struct RequestPkg : analyticstaf::TlvFieldStruct<RequestPkg> {
  std::int32_t platformId = 0;
  std::string productId;
  std::string bundleId;
  std::string productVersion;
  std::string channel;
  std::string sdkVersion;
  std::int32_t cmd = 0;
  std::vector<std::uint8_t> sBuffer;  // the body
  std::string model;
  std::string hardwareOs;
  std::map<std::string, std::string> reserved;
  std::string sessionId;
  std::int64_t strategylastUpdateTime = 0;
  std::string sdkId;
  std::string deviceId;
  std::string apn;
  std::int64_t unused16 = 0;  // never set
  std::string unused17;       // never set
  std::string zidev;
  std::string unused19;  // never set
  std::string unused20;  // never set
  std::string unused21;  // never set
  std::string networkType;
  std::string idfv;

  std::string className() const override { return "zod.RequestPkg"; }
  static constexpr auto fields() {
    using namespace analyticstaf;
    using S = RequestPkg;
    return std::tuple{
        TlvField{0, &S::platformId, kTlvRequired},
        TlvField{1, &S::productId, kTlvRequired},
        TlvField{2, &S::bundleId, kTlvRequired},
        TlvField{3, &S::productVersion, kTlvRequired},
        TlvField{4, &S::channel, kTlvRequired},
        TlvField{5, &S::sdkVersion, kTlvRequired},
        TlvField{6, &S::cmd, kTlvRequired},
        TlvField{7, &S::sBuffer, kTlvRequired},
        TlvField{8, &S::model, kTlvRequired},
        TlvField{9, &S::hardwareOs, kTlvRequired},
        TlvField{10, &S::reserved, kTlvRequired},
        TlvField{11, &S::sessionId, kTlvRequired},
        TlvField{12, &S::strategylastUpdateTime, kTlvRequired},
        TlvField{13, &S::sdkId, kTlvRequired},
        TlvField{14, &S::deviceId, kTlvRequired},
        TlvField{15, &S::apn, kTlvRequired},
        TlvField{16, &S::unused16, kTlvRequired},
        TlvField{17, &S::unused17, kTlvRequired},
        TlvField{18, &S::zidev, kTlvRequired},
        TlvField{19, &S::unused19, kTlvRequired},
        TlvField{20, &S::unused20, kTlvRequired},
        TlvField{21, &S::unused21, kTlvRequired},
        TlvField{22, &S::networkType, kTlvRequired},
        TlvField{23, &S::idfv, kTlvRequired},
    };
  }
};

}  // namespace zod
