// PGSBCErrorCorrectionLevel — the four QR error-correction levels, shared
// instances made once: L (ordinal 0, bits 1), M (1, 0), Q (2, 3), H (3, 2).
#pragma once

#include <memory>
#include <string>

namespace vsec {

class PGSBCErrorCorrectionLevel {
 public:
  PGSBCErrorCorrectionLevel(int ordinal, int bits, std::string name)
      : ordinal_(ordinal), bits_(bits), name_(std::move(name)) {}

  static std::shared_ptr<const PGSBCErrorCorrectionLevel> errorCorrectionLevelL();
  static std::shared_ptr<const PGSBCErrorCorrectionLevel> errorCorrectionLevelM();
  static std::shared_ptr<const PGSBCErrorCorrectionLevel> errorCorrectionLevelQ();
  static std::shared_ptr<const PGSBCErrorCorrectionLevel> errorCorrectionLevelH();
  // Bits 0 to 3 give M, L, H, Q; anything else raises "Invalid bits".
  static std::shared_ptr<const PGSBCErrorCorrectionLevel> forBits(int bits);

  int ordinal() const { return ordinal_; }
  int bits() const { return bits_; }
  const std::string& name() const { return name_; }
  const std::string& description() const { return name_; }

 private:
  int ordinal_;
  int bits_;
  std::string name_;
};

}  // namespace vsec
