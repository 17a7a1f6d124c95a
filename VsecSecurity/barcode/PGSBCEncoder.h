// PGSBCEncoder — turns a text into a QR code symbol (ISO/IEC 18004 model 2):
// one segment (numeric, alphanumeric, byte or Kanji), optionally behind one
// ECI header, in the smallest version that holds it at the requested level,
// with the data mask of lowest penalty. Stateless; any thread.
//
// Failures return false and, when `error` is given, store an error of domain
// "BCErrorDomain" with code 1005 (1002 from matrix building).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VsecSecurity/barcode/PGSBCBitArray.h"
#include "VsecSecurity/barcode/PGSBCByteMatrix.h"
#include "VsecSecurity/barcode/PGSBCECI.h"
#include "VsecSecurity/barcode/PGSBCEncodeHints.h"
#include "VsecSecurity/barcode/PGSBCErrorCorrectionLevel.h"
#include "VsecSecurity/barcode/PGSBCMode.h"
#include "VsecSecurity/barcode/PGSBCQRCode.h"
#include "VsecSecurity/barcode/PGSBCQRCodeVersion.h"
#include "VsecSecurity/barcode/PGSBCStringEncoding.h"
#include "platform/foundation/Error.h"

namespace vsec {

class PGSBCEncoder {
 public:
  using Level = PGSBCErrorCorrectionLevel;

  static bool encode(const std::string& content, const Level& ecLevel, PGSBCQRCode& qrCode,
                     pf::ErrorPtr* error);
  static bool encode(const std::string& content, const Level& ecLevel,
                     const PGSBCEncodeHints* hints, PGSBCQRCode& qrCode, pf::ErrorPtr* error);

  // The sum of the four penalty rules.
  static int calculateMaskPenalty(const PGSBCByteMatrix& matrix);
  // The code of an alphanumeric character, -1 for any other.
  static int alphanumericCode(int code);
  static std::shared_ptr<const PGSBCMode> chooseMode(const std::string& content);
  static std::shared_ptr<const PGSBCMode> chooseMode(const std::string& content,
                                                     StringEncoding encoding);
  static bool isOnlyDoubleByteKanji(const std::string& content);
  // The mask of lowest penalty (the lower number on ties), -1 on failure.
  static int chooseMaskPattern(const PGSBCBitArray& bits, const Level& ecLevel, int version,
                               PGSBCByteMatrix& matrix, pf::ErrorPtr* error);
  // The smallest version whose data codewords hold numInputBits of segment
  // data plus the mode indicator and count field; fills the record's sizes.
  static bool initQRCode(int numInputBits, const Level& ecLevel,
                         std::shared_ptr<const PGSBCMode> mode, PGSBCQRCode& qrCode,
                         pf::ErrorPtr* error);
  static int totalInputBytes(int numInputBits, const PGSBCQRCodeVersion& version,
                             const PGSBCMode& mode);
  static bool terminateBits(int numDataBytes, PGSBCBitArray& bits, pf::ErrorPtr* error);
  static bool numDataBytesAndNumECBytesForBlockID(int numTotalBytes, int numDataBytes,
                                                  int numRSBlocks, int blockID,
                                                  int* numDataBytesInBlock, int* numECBytesInBlock,
                                                  pf::ErrorPtr* error);
  static bool interleaveWithECBytes(const PGSBCBitArray& bits, int numTotalBytes, int numDataBytes,
                                    int numRSBlocks, PGSBCBitArray& result, pf::ErrorPtr* error);
  static std::vector<std::uint8_t> generateECBytes(const std::uint8_t* dataBytes, int numDataBytes,
                                                   int numEcBytesInBlock);
  static void appendModeInfo(const PGSBCMode& mode, PGSBCBitArray& bits);
  static bool appendLengthInfo(int numLetters, int version, const PGSBCMode& mode,
                               PGSBCBitArray& bits, pf::ErrorPtr* error);
  static bool appendBytes(const std::string& content, const PGSBCMode& mode, PGSBCBitArray& bits,
                          StringEncoding encoding, pf::ErrorPtr* error);
  static void appendNumericBytes(const std::string& content, PGSBCBitArray& bits);
  static bool appendAlphanumericBytes(const std::string& content, PGSBCBitArray& bits,
                                      pf::ErrorPtr* error);
  static bool append8BitBytes(const std::string& content, PGSBCBitArray& bits,
                              StringEncoding encoding, pf::ErrorPtr* error);
  static bool appendKanjiBytes(const std::string& content, PGSBCBitArray& bits, pf::ErrorPtr* error);
  // The ECI mode indicator and the assignment number in the designator form
  // its size needs: 8 bits below 128, 16 below 16384, else 24.
  static void appendECI(const PGSBCECI& eci, PGSBCBitArray& bits);
  // Bits of an ECI header (indicator and designator) for an assignment number.
  static int eciHeaderBits(int eciValue);
};

}  // namespace vsec
