// VSECStorageArithmetic — how a device-id record's text is kept: two
// checksummed packings (the older "3.3" and the current "3.4" layout) and the
// five-part split of which any two sound parts rebuild the text.
//
// Packing 3.3: the first 6 lower-case hex digits of the text's MD5, then its
// Base64. Packing 3.4: a random digit, 6 upper-case MD5 hex digits, a second
// random digit, then the Base64. Unpacking checks the digest and gives
// nothing on any mismatch.
//
// Stateless apart from the digits' random source, which tests may fix.
// Callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vsec {

class VSECStorageArithmetic {
 public:
  VSECStorageArithmetic() = delete;

  // Nothing for an empty text.
  static std::optional<std::string> encodeJSONVersion3_3(std::string_view text);
  static std::optional<std::string> decodeJSONVersion3_3(std::string_view packed);
  static std::optional<std::string> encodeJSONVersion3_4(std::string_view text);
  static std::optional<std::string> decodeJSONVersion3_4(std::string_view packed);

  // Cuts `text` into `splitNum` numbered pieces; part j is the 3.4 packing of
  // every piece but j, joined with ",".
  static std::vector<std::string> splitString(std::string_view text, std::size_t splitNum);
  // Rebuilds the text from the parts found (in any order, unsound ones
  // included) by pairing them and taking the majority; nothing without two
  // agreeing sound parts. On success `orignialArray` (may be null) receives a
  // fresh split of the rebuilt text.
  static std::optional<std::string> splitArray(const std::vector<std::string>& parts,
                                               std::size_t splitNum,
                                               std::vector<std::string>* orignialArray);

  // Where the 3.4 packing's digits come from: the system's cryptographic
  // generator unless a test installs its own (null restores the default).
  // Kept in the SDK runtime, so VsecRuntime::reset() restores it as well.
  using RandomSource = std::function<std::uint32_t()>;
  static void setRandomSource(RandomSource source);
};

}  // namespace vsec
