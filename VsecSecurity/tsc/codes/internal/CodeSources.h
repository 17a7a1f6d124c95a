// What the token kit and the code views take from the modules around them:
// the device id and the device-id module's context, the transaction-code
// context, and the algorithm kit's two generate calls. Held by the runtime
// (so each test starts from the defaults); tests may replace any member.
// The defaults are the device-id module and the algorithm kit; the
// transaction-code context is empty until the facade puts its own in.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace vsec::internal {

// The arguments of one generate call of the algorithm kit.
struct CodeRequest {
  std::optional<std::string> deviceId;
  std::optional<std::string> time;
  std::optional<std::string> userToken;
  std::optional<std::string> codeType;
  std::optional<std::string> partnerCode;
  std::int64_t algorithmSupport = 0;
};

class CodeSources {
 public:
  // The kit's result dictionary ("DIVIZAlgorithmType..." keys).
  using ResultBlock = std::function<void(const pf::Value&)>;
  // Answers whether the kit took the call (it is ready); the result comes
  // through the block (the digit call before it returns).
  using Generate = std::function<bool(const CodeRequest&, ResultBlock)>;

  // The runtime's sources.
  static CodeSources& current();

  CodeSources();

  std::function<std::optional<std::string>()> deviceId;
  // The device-id module's context (partner code, application id).
  std::function<pf::Value()> securityContext;
  // The transaction-code context (host URL, time servers).
  std::function<pf::Value()> tscContext;
  Generate generateDigit;
  Generate generateScript;
};

// A text entry of a context dictionary; nothing when absent or not a text.
std::optional<std::string> contextText(const pf::Value& context, const char* key);

}  // namespace vsec::internal

namespace vsec::internal {

// Support bits of the code types (0 QR, 1 bar, 2 digit) and the keys of the
// algorithm kit's result.
inline constexpr std::int64_t kSupportBar = 0x01;
inline constexpr std::int64_t kSupportQR = 0x10;
inline constexpr std::int64_t kSupportDigit = 0x100;
inline constexpr const char* kAlgorithmTypeQRCode = "DIVIZAlgorithmTypeQRCode";
inline constexpr const char* kAlgorithmTypeBarCode = "DIVIZAlgorithmTypeBarCode";
inline constexpr const char* kAlgorithmTypeDigitCode = "DIVIZAlgorithmTypeDigitCode";

// A code-support list folded into bits: nil gives all three, other members
// than 0, 1 and 2 add nothing.
std::int64_t codeSupportBits(const pf::Value& list);

}  // namespace vsec::internal

namespace vsec::internal {
// The kit call of a code view of `userTokenType` (defined with the views).
CodeRequest makeCodeRequest(const std::optional<std::string>& userTokenType, std::int64_t algorithmSupport);
}  // namespace vsec::internal
