// PGSBCMode — the QR segment modes with their 4-bit indicators and the
// character-count widths for versions 1-9, 10-26 and 27-40. Shared instances.
#pragma once

#include <array>
#include <memory>
#include <string>

namespace vsec {

// A forward declaration is enough, since the class is used here only by reference.
class PGSBCQRCodeVersion;

class PGSBCMode {
 public:
  // Public so that std::make_shared can reach it. An object built directly is distinct from the
  // shared one, even with equal values, and would fail a pointer comparison.
  PGSBCMode(std::array<int, 3> characterCountBitsForVersions, int bits, std::string name)
      : characterCountBitsForVersions_(characterCountBitsForVersions), bits_(bits),
        name_(std::move(name)) {}

  using Ptr = std::shared_ptr<const PGSBCMode>;
  static Ptr terminatorMode();
  static Ptr numericMode();
  static Ptr alphanumericMode();
  static Ptr structuredAppendMode();
  static Ptr byteMode();
  static Ptr eciMode();
  static Ptr kanjiMode();
  static Ptr fnc1FirstPositionMode();
  static Ptr fnc1SecondPositionMode();
  static Ptr hanziMode();
  // Null for indicators without a mode.
  static Ptr forBits(int bits);

  const std::array<int, 3>& characterCountBitsForVersions() const {
    return characterCountBitsForVersions_;
  }
  int bits() const { return bits_; }
  const std::string& name() const { return name_; }
  const std::string& description() const { return name_; }
  int characterCountBits(const PGSBCQRCodeVersion& version) const;
  int characterCountBitsForVersionNumber(int number) const {
    // The number is not range-checked: anything below 1 uses the first width and anything above 40
    // the last. For numericMode, 9 gives 10 bits, 26 gives 12 and 27 gives 14.
    return characterCountBitsForVersions_[number <= 9 ? 0 : number <= 26 ? 1 : 2];
  }

 private:
  // Indexed by version range, smallest versions first.
  std::array<int, 3> characterCountBitsForVersions_;
  int bits_;
  std::string name_;
};

}  // namespace vsec
