// The four mask penalty rules over a matrix packed into bit rows and bit
// columns, a few word operations per line instead of a look at every cell.
// Used by PGSBCMaskUtil for matrices of 0 and 1 cells (every finished
// symbol); the results equal the cell-by-cell rules exactly.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "VsecSecurity/barcode/PGSBCByteMatrix.h"

namespace vsec::internal {

// A line of up to 192 cells, bit x = cell x (1 dark).
struct Line {
  std::array<std::uint64_t, 3> w{};

  // Bit x of the result is bit x + k of this line (k below 64).
  Line down(int k) const {
    Line r;
    if (k == 0) return *this;
    r.w[0] = (w[0] >> k) | (w[1] << (64 - k));
    r.w[1] = (w[1] >> k) | (w[2] << (64 - k));
    r.w[2] = w[2] >> k;
    return r;
  }
  // Bit x of the result is bit x - k of this line (k below 64).
  Line up(int k) const {
    Line r;
    if (k == 0) return *this;
    r.w[2] = (w[2] << k) | (w[1] >> (64 - k));
    r.w[1] = (w[1] << k) | (w[0] >> (64 - k));
    r.w[0] = w[0] << k;
    return r;
  }
  Line operator&(const Line& o) const { return {{w[0] & o.w[0], w[1] & o.w[1], w[2] & o.w[2]}}; }
  Line operator|(const Line& o) const { return {{w[0] | o.w[0], w[1] | o.w[1], w[2] | o.w[2]}}; }
  Line operator^(const Line& o) const { return {{w[0] ^ o.w[0], w[1] ^ o.w[1], w[2] ^ o.w[2]}}; }
  Line operator~() const { return {{~w[0], ~w[1], ~w[2]}}; }
  int count() const { return bitCount(w[0]) + bitCount(w[1]) + bitCount(w[2]); }
  // Bits set in a word, in a few arithmetic steps: without a popcnt target the
  // library call behind std::popcount costs more than the rules themselves.
  static int bitCount(std::uint64_t v) {
    if (v == 0) return 0;
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((v * 0x0101010101010101ull) >> 56);
  }
  // Bits 0 to n - 1 set (none for n <= 0).
  static Line firstBits(int n) {
    Line r;
    for (int i = 0; i < 3; i++) {
      int inWord = n - 64 * i;
      if (inWord >= 64) {
        r.w[i] = ~std::uint64_t{0};
      } else if (inWord > 0) {
        r.w[i] = (std::uint64_t{1} << inWord) - 1;
      }
    }
    return r;
  }
};

// Rows and columns of a matrix whose cells are all 0 or 1, at most 192 wide.
class PackedMatrix {
 public:
  // None when a cell is neither 0 nor 1 or the matrix is too large.
  static std::optional<PackedMatrix> pack(const PGSBCByteMatrix& matrix);

  int rule1() const {
    return rule1Lines(rows_.data(), height_, width_) + rule1Lines(columns_.data(), width_, height_);
  }
  int rule2() const;
  int rule3() const {
    return rule3Lines(rows_.data(), height_, width_) + rule3Lines(columns_.data(), width_, height_);
  }
  int rule4() const;

 private:
  // `count` lines of `length` cells each.
  static int rule1Lines(const Line* lines, int count, int length);
  static int rule3Lines(const Line* lines, int count, int length);

  static constexpr int kMaxSide = 192;
  int width_ = 0;
  int height_ = 0;
  // Held inline: the encoder scores eight matrices per symbol, and no
  // allocation is needed for one of them.
  std::array<Line, kMaxSide> rows_;
  std::array<Line, kMaxSide> columns_;
};

// The rules read cell by cell, for matrices that cannot be packed.
namespace cellwise {
int rule1(const PGSBCByteMatrix& matrix, bool isHorizontal);
int rule2(const PGSBCByteMatrix& matrix);
int rule3(const PGSBCByteMatrix& matrix);
int rule4(const PGSBCByteMatrix& matrix);
}  // namespace cellwise

}  // namespace vsec::internal
