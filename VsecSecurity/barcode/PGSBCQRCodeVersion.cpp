/*
 * Holds the fixed properties of the 40 QR versions and answers lookups by number, by symbol
 * dimension and by the version bits read from a symbol. A literal table is turned once into shared
 * version objects, and every lookup ends in versionForNumber, which returns one of them or null. A
 * version can also mark the modules taken by function patterns, so that a reader can tell them
 * from data.
 */
#include "VsecSecurity/barcode/PGSBCQRCodeVersion.h"

#include <limits>

#include "VsecSecurity/barcode/PGSBCFormatInformation.h"
#include "platform/foundation/NoDestructor.h"

namespace vsec {

namespace {

// One level of one version: check codewords per block, then the groups
// (count x data codewords); a second group of count 0 means none.
struct LevelRow {
  // For example, {18, 2, 15, 2, 16} means two blocks of 15 and two of 16 data codewords, each with
  // 18 check codewords.
  int ec, count1, data1, count2, data2;
};
// The version number is not stored: it follows from the row's position, so rows must stay in
// ascending order without gaps.
struct VersionRow {
  std::vector<int> centres;
  LevelRow levels[4];  // L, M, Q, H
};

// ISO/IEC 18004 error-correction characteristics and alignment pattern centres.
const std::vector<VersionRow>& versionRows() {
  // The centres serve as both row and column coordinates. Version 1 has none, as it carries no
  // alignment pattern.
  static const pf::NoDestructor<std::vector<VersionRow>> rows(std::vector<VersionRow>{
      {{}, {{7, 1, 19, 0, 0}, {10, 1, 16, 0, 0}, {13, 1, 13, 0, 0}, {17, 1, 9, 0, 0}}},
      {{6, 18}, {{10, 1, 34, 0, 0}, {16, 1, 28, 0, 0}, {22, 1, 22, 0, 0}, {28, 1, 16, 0, 0}}},
      {{6, 22}, {{15, 1, 55, 0, 0}, {26, 1, 44, 0, 0}, {18, 2, 17, 0, 0}, {22, 2, 13, 0, 0}}},
      {{6, 26}, {{20, 1, 80, 0, 0}, {18, 2, 32, 0, 0}, {26, 2, 24, 0, 0}, {16, 4, 9, 0, 0}}},
      {{6, 30}, {{26, 1, 108, 0, 0}, {24, 2, 43, 0, 0}, {18, 2, 15, 2, 16}, {22, 2, 11, 2, 12}}},
      {{6, 34}, {{18, 2, 68, 0, 0}, {16, 4, 27, 0, 0}, {24, 4, 19, 0, 0}, {28, 4, 15, 0, 0}}},
      {{6, 22, 38}, {{20, 2, 78, 0, 0}, {18, 4, 31, 0, 0}, {18, 2, 14, 4, 15}, {26, 4, 13, 1, 14}}},
      {{6, 24, 42}, {{24, 2, 97, 0, 0}, {22, 2, 38, 2, 39}, {22, 4, 18, 2, 19}, {26, 4, 14, 2, 15}}},
      {{6, 26, 46}, {{30, 2, 116, 0, 0}, {22, 3, 36, 2, 37}, {20, 4, 16, 4, 17}, {24, 4, 12, 4, 13}}},
      {{6, 28, 50}, {{18, 2, 68, 2, 69}, {26, 4, 43, 1, 44}, {24, 6, 19, 2, 20}, {28, 6, 15, 2, 16}}},
      {{6, 30, 54}, {{20, 4, 81, 0, 0}, {30, 1, 50, 4, 51}, {28, 4, 22, 4, 23}, {24, 3, 12, 8, 13}}},
      {{6, 32, 58}, {{24, 2, 92, 2, 93}, {22, 6, 36, 2, 37}, {26, 4, 20, 6, 21}, {28, 7, 14, 4, 15}}},
      {{6, 34, 62}, {{26, 4, 107, 0, 0}, {22, 8, 37, 1, 38}, {24, 8, 20, 4, 21}, {22, 12, 11, 4, 12}}},
      {{6, 26, 46, 66},
       {{30, 3, 115, 1, 116}, {24, 4, 40, 5, 41}, {20, 11, 16, 5, 17}, {24, 11, 12, 5, 13}}},
      {{6, 26, 48, 70},
       {{22, 5, 87, 1, 88}, {24, 5, 41, 5, 42}, {30, 5, 24, 7, 25}, {24, 11, 12, 7, 13}}},
      {{6, 26, 50, 74},
       {{24, 5, 98, 1, 99}, {28, 7, 45, 3, 46}, {24, 15, 19, 2, 20}, {30, 3, 15, 13, 16}}},
      {{6, 30, 54, 78},
       {{28, 1, 107, 5, 108}, {28, 10, 46, 1, 47}, {28, 1, 22, 15, 23}, {28, 2, 14, 17, 15}}},
      {{6, 30, 56, 82},
       {{30, 5, 120, 1, 121}, {26, 9, 43, 4, 44}, {28, 17, 22, 1, 23}, {28, 2, 14, 19, 15}}},
      {{6, 30, 58, 86},
       {{28, 3, 113, 4, 114}, {26, 3, 44, 11, 45}, {26, 17, 21, 4, 22}, {26, 9, 13, 16, 14}}},
      {{6, 34, 62, 90},
       {{28, 3, 107, 5, 108}, {26, 3, 41, 13, 42}, {30, 15, 24, 5, 25}, {28, 15, 15, 10, 16}}},
      {{6, 28, 50, 72, 94},
       {{28, 4, 116, 4, 117}, {26, 17, 42, 0, 0}, {28, 17, 22, 6, 23}, {30, 19, 16, 6, 17}}},
      {{6, 26, 50, 74, 98},
       {{28, 2, 111, 7, 112}, {28, 17, 46, 0, 0}, {30, 7, 24, 16, 25}, {24, 34, 13, 0, 0}}},
      {{6, 30, 54, 78, 102},
       {{30, 4, 121, 5, 122}, {28, 4, 47, 14, 48}, {30, 11, 24, 14, 25}, {30, 16, 15, 14, 16}}},
      {{6, 28, 54, 80, 106},
       {{30, 6, 117, 4, 118}, {28, 6, 45, 14, 46}, {30, 11, 24, 16, 25}, {30, 30, 16, 2, 17}}},
      {{6, 32, 58, 84, 110},
       {{26, 8, 106, 4, 107}, {28, 8, 47, 13, 48}, {30, 7, 24, 22, 25}, {30, 22, 15, 13, 16}}},
      {{6, 30, 58, 86, 114},
       {{28, 10, 114, 2, 115}, {28, 19, 46, 4, 47}, {28, 28, 22, 6, 23}, {30, 33, 16, 4, 17}}},
      {{6, 34, 62, 90, 118},
       {{30, 8, 122, 4, 123}, {28, 22, 45, 3, 46}, {30, 8, 23, 26, 24}, {30, 12, 15, 28, 16}}},
      {{6, 26, 50, 74, 98, 122},
       {{30, 3, 117, 10, 118}, {28, 3, 45, 23, 46}, {30, 4, 24, 31, 25}, {30, 11, 15, 31, 16}}},
      {{6, 30, 54, 78, 102, 126},
       {{30, 7, 116, 7, 117}, {28, 21, 45, 7, 46}, {30, 1, 23, 37, 24}, {30, 19, 15, 26, 16}}},
      {{6, 26, 52, 78, 104, 130},
       {{30, 5, 115, 10, 116}, {28, 19, 47, 10, 48}, {30, 15, 24, 25, 25}, {30, 23, 15, 25, 16}}},
      {{6, 30, 56, 82, 108, 134},
       {{30, 13, 115, 3, 116}, {28, 2, 46, 29, 47}, {30, 42, 24, 1, 25}, {30, 23, 15, 28, 16}}},
      {{6, 34, 60, 86, 112, 138},
       {{30, 17, 115, 0, 0}, {28, 10, 46, 23, 47}, {30, 10, 24, 35, 25}, {30, 19, 15, 35, 16}}},
      {{6, 30, 58, 86, 114, 142},
       {{30, 17, 115, 1, 116}, {28, 14, 46, 21, 47}, {30, 29, 24, 19, 25}, {30, 11, 15, 46, 16}}},
      {{6, 34, 62, 90, 118, 146},
       {{30, 13, 115, 6, 116}, {28, 14, 46, 23, 47}, {30, 44, 24, 7, 25}, {30, 59, 16, 1, 17}}},
      {{6, 30, 54, 78, 102, 126, 150},
       {{30, 12, 121, 7, 122}, {28, 12, 47, 26, 48}, {30, 39, 24, 14, 25}, {30, 22, 15, 41, 16}}},
      {{6, 24, 50, 76, 102, 128, 154},
       {{30, 6, 121, 14, 122}, {28, 6, 47, 34, 48}, {30, 46, 24, 10, 25}, {30, 2, 15, 64, 16}}},
      {{6, 28, 54, 80, 106, 132, 158},
       {{30, 17, 122, 4, 123}, {28, 29, 46, 14, 47}, {30, 49, 24, 10, 25}, {30, 24, 15, 46, 16}}},
      {{6, 32, 58, 84, 110, 136, 162},
       {{30, 4, 122, 18, 123}, {28, 13, 46, 32, 47}, {30, 48, 24, 14, 25}, {30, 42, 15, 32, 16}}},
      {{6, 26, 54, 82, 110, 138, 166},
       {{30, 20, 117, 4, 118}, {28, 40, 47, 7, 48}, {30, 43, 24, 22, 25}, {30, 10, 15, 67, 16}}},
      {{6, 30, 58, 86, 114, 142, 170},
       {{30, 19, 118, 6, 119}, {28, 18, 47, 31, 48}, {30, 34, 24, 34, 25}, {30, 20, 15, 61, 16}}},
  });
  return *rows;
}

PGSBCQRCodeECBlocks blocksOf(const LevelRow& r) {
  // An absent second group is dropped rather than stored with count 0, so ecBlocks() lists only
  // groups that exist.
  if (r.count2 == 0) return PGSBCQRCodeECBlocks(r.ec, PGSBCQRCodeECB(r.count1, r.data1));
  return PGSBCQRCodeECBlocks(r.ec, PGSBCQRCodeECB(r.count1, r.data1),
                             PGSBCQRCodeECB(r.count2, r.data2));
}

using VersionPtr = std::shared_ptr<const PGSBCQRCodeVersion>;

const std::vector<VersionPtr>& versions() {
  // Built on first use and kept from then on. The version constructor must not call
  // versionForNumber, since that would re-enter this initialization while it is running, which is
  // undefined behaviour.
  static const pf::NoDestructor<std::vector<VersionPtr>> table([] {
    std::vector<VersionPtr> out;
    int number = 1;
    for (const VersionRow& row : versionRows()) {
      out.push_back(std::make_shared<const PGSBCQRCodeVersion>(
          number++, row.centres, blocksOf(row.levels[0]), blocksOf(row.levels[1]),
          blocksOf(row.levels[2]), blocksOf(row.levels[3])));
    }
    return out;
  }());
  return *table;
}

// The BCH remainder of a version number with the generator 0x1F25.
constexpr int versionBits(int version) {
  // Polynomial division over bits: each set bit from 17 down to 12 is cleared by XOR with the
  // generator shifted under it, leaving a 12-bit remainder. For version 7, 0x7000 has bit 14 set;
  // XOR with 0x1F25 << 2 = 0x7C94 leaves 0x0C94, and the result is 0x7C94.
  int value = version << 12;
  for (int bit = 17; bit >= 12; bit--) {
    if (value & (1 << bit)) value ^= 0x1F25 << (bit - 12);
  }
  return (version << 12) | value;
}

}  // namespace

PGSBCQRCodeVersion::PGSBCQRCodeVersion(int versionNumber, std::vector<int> alignmentPatternCenters,
                                       PGSBCQRCodeECBlocks ecBlocks1, PGSBCQRCodeECBlocks ecBlocks2,
                                       PGSBCQRCodeECBlocks ecBlocks3, PGSBCQRCodeECBlocks ecBlocks4)
    : versionNumber_(versionNumber),
      alignmentPatternCenters_(std::move(alignmentPatternCenters)),
      ecBlocks_{ecBlocks1, ecBlocks2, ecBlocks3, ecBlocks4} {
  // The first level is enough, because all levels of a version fill the same number of codewords
  // and only split them differently. Version 5 gives 1 x (108 + 26) = 134 here, and its third
  // level gives 2 x (15 + 18) + 2 x (16 + 18) = 134. The block parameters were copied, not moved,
  // into the member, so they can still be read; the centres parameter has been moved from.
  int total = 0;
  int ecCodewords = ecBlocks1.ecCodewordsPerBlock();
  for (const auto& b : ecBlocks1.ecBlocks()) total += b.count() * (b.dataCodewords() + ecCodewords);
  totalCodewords_ = total;
}

const std::array<int, 34>& PGSBCQRCodeVersion::versionDecodeInfo() {
  static const std::array<int, 34> table = [] {
    std::array<int, 34> t{};
    // Symbols carry version information only from version 7 on, so index 0 stands for version 7
    // and index 33 for version 40.
    for (int v = 7; v <= 40; v++) t[v - 7] = versionBits(v);
    return t;
  }();
  return table;
}

std::shared_ptr<const PGSBCQRCodeVersion> PGSBCQRCodeVersion::versionForNumber(int versionNumber) {
  // The other lookups rely on this check and may pass numbers that are out of range.
  if (versionNumber < 1 || versionNumber > 40) return nullptr;
  return versions()[versionNumber - 1];
}

std::shared_ptr<const PGSBCQRCodeVersion> PGSBCQRCodeVersion::provisionalVersionForDimension(
    int dimension) {
  // A QR symbol measures 17 + 4 x version modules per side, so a valid dimension leaves remainder
  // 1. 21 gives version 1 and 45 gives version 7; 17 and 181 pass this test but give 0 and 41,
  // which versionForNumber turns into null.
  if (dimension % 4 != 1) return nullptr;
  return versionForNumber((dimension - 17) / 4);
}

std::shared_ptr<const PGSBCQRCodeVersion> PGSBCQRCodeVersion::decodeVersionInformation(
    int versionBits) {
  // Nearest-match search that tolerates misread modules. The parameter hides the helper function
  // of the same name, so within this method the name means the bits that were read.
  int bestDifference = std::numeric_limits<int>::max();
  int bestVersion = 0;
  const auto& info = versionDecodeInfo();
  for (int i = 0; i < 34; i++) {
    int target = info[i];
    // An exact match cannot be bettered, so the search stops there.
    if (target == versionBits) return versionForNumber(i + 7);
    int bitsDifference = PGSBCFormatInformation::numBitsDiffering(versionBits, target);
    // On equal distance the lower version is kept.
    if (bitsDifference < bestDifference) {
      bestVersion = i + 7;
      bestDifference = bitsDifference;
    }
  }
  // Valid version codes differ from each other in at least 8 bits, so at most one can lie within 3
  // bits of the input. A larger limit could accept a wrong version. Reading 0x7C95 instead of
  // 0x7C94 is one bit off and still gives version 7.
  if (bestDifference <= 3) return versionForNumber(bestVersion);
  return nullptr;
}

// Returns a new matrix on each call, with a set bit for every module that holds no data. Regions
// may overlap, since setting a bit twice changes nothing.
std::shared_ptr<PGSBCBitMatrix> PGSBCQRCodeVersion::buildFunctionPattern() const {
  int dimension = dimensionForVersion();
  auto bitMatrix = std::make_shared<PGSBCBitMatrix>(dimension);
  // The three finder corners: 7 modules of finder and 1 of separator, plus the row or column of
  // format information beside them. The lower-left region also covers the dark module.
  bitMatrix->setRegionAtLeft(0, 0, 9, 9);
  bitMatrix->setRegionAtLeft(dimension - 8, 0, 8, 9);
  bitMatrix->setRegionAtLeft(0, dimension - 8, 9, 8);
  int max = static_cast<int>(alignmentPatternCenters_.size());
  for (int x = 0; x < max; x++) {
    int i = alignmentPatternCenters_[x] - 2;
    for (int y = 0; y < max; y++) {
      // These three combinations fall on the finder corners, where no alignment pattern is placed.
      // Version 7 has three centres, so 9 - 3 = 6 patterns remain.
      if ((x == 0 && (y == 0 || y == max - 1)) || (x == max - 1 && y == 0)) continue;
      // The centre is moved back by 2 to reach the corner of the 5 x 5 pattern.
      bitMatrix->setRegionAtLeft(alignmentPatternCenters_[y] - 2, i, 5, 5);
    }
  }
  // The timing lines in column 6 and row 6 run only between the finder regions: 9 modules are
  // taken at one end and 8 at the other, hence the 17. At dimension 45 they cover positions 9 to
  // 36.
  bitMatrix->setRegionAtLeft(6, 9, 1, dimension - 17);
  bitMatrix->setRegionAtLeft(9, 6, dimension - 17, 1);
  if (versionNumber_ > 6) {
    // Two blocks of 18 modules hold the version information, one above the lower-left finder
    // region and one to the left of the upper-right one. At dimension 45 this one takes columns 34
    // to 36, just before the finder region at 37.
    bitMatrix->setRegionAtLeft(dimension - 11, 0, 3, 6);
    bitMatrix->setRegionAtLeft(0, dimension - 11, 6, 3);
  }
  return bitMatrix;
}

}  // namespace vsec
