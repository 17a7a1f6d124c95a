// The four mask penalty rules over a matrix packed into bit rows and bit
// columns, a few word operations per line instead of a look at every cell.
// Used by PGSBCMaskUtil for matrices of 0 and 1 cells (every finished
// symbol); the results equal the cell-by-cell rules exactly.
#pragma once

#include <array>
#include <cstdint>

#include "VsecSecurity/barcode/PGSBCByteMatrix.h"

namespace vsec::internal {

// A line of up to 64 * N cells, bit x = cell x (1 dark).
template <int N>
struct Line {
  std::uint64_t w[N];

  static Line zero() {
    Line r;
    for (int i = 0; i < N; i++) r.w[i] = 0;
    return r;
  }
  // Bit x of the result is bit x + k of this line (0 < k < 64).
  Line down(int k) const {
    Line r;
    for (int i = 0; i < N - 1; i++) r.w[i] = (w[i] >> k) | (w[i + 1] << (64 - k));
    r.w[N - 1] = w[N - 1] >> k;
    return r;
  }
  // Bit x of the result is bit x - k of this line (0 < k < 64).
  Line up(int k) const {
    Line r;
    for (int i = N - 1; i > 0; i--) r.w[i] = (w[i] << k) | (w[i - 1] >> (64 - k));
    r.w[0] = w[0] << k;
    return r;
  }
  Line operator&(const Line& o) const {
    Line r;
    for (int i = 0; i < N; i++) r.w[i] = w[i] & o.w[i];
    return r;
  }
  Line operator|(const Line& o) const {
    Line r;
    for (int i = 0; i < N; i++) r.w[i] = w[i] | o.w[i];
    return r;
  }
  Line operator^(const Line& o) const {
    Line r;
    for (int i = 0; i < N; i++) r.w[i] = w[i] ^ o.w[i];
    return r;
  }
  Line operator~() const {
    Line r;
    for (int i = 0; i < N; i++) r.w[i] = ~w[i];
    return r;
  }
  int count() const {
    int c = 0;
    for (int i = 0; i < N; i++) c += bitCount(w[i]);
    return c;
  }
  // Bits 0 to n - 1 set (none for n <= 0).
  static Line firstBits(int n) {
    Line r;
    for (int i = 0; i < N; i++) {
      int inWord = n - 64 * i;
      r.w[i] = inWord >= 64 ? ~std::uint64_t{0}
               : inWord > 0 ? (std::uint64_t{1} << inWord) - 1
                            : 0;
    }
    return r;
  }
  // Bits set in a word, in a few arithmetic steps: without a popcnt target the
  // library call behind std::popcount costs more than the rules themselves.
  static int bitCount(std::uint64_t v) {
    if (v == 0) return 0;
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((v * 0x0101010101010101ull) >> 56);
  }
};

// Rows and columns of a matrix whose cells are all 0 or 1, at most 192 on a
// side. Held inline (no allocation); fill it with pack().
class PackedMatrix {
 public:
  static constexpr int kMaxSide = 192;

  // False when a cell is neither 0 nor 1 or the matrix is too large.
  bool pack(const PGSBCByteMatrix& matrix);

  int rule1() const;
  int rule2() const;
  int rule3() const;
  int rule4() const;

 private:
  using Words = std::array<std::uint64_t, 3>;
  // Words per line needed for the longer side.
  int words() const { return ((width_ > height_ ? width_ : height_) + 63) / 64; }

  int width_ = 0;
  int height_ = 0;
  std::array<Words, kMaxSide> rows_;
  std::array<Words, kMaxSide> columns_;
};

// The rules read cell by cell, for matrices that cannot be packed.
namespace cellwise {
int rule1(const PGSBCByteMatrix& matrix, bool isHorizontal);
int rule2(const PGSBCByteMatrix& matrix);
int rule3(const PGSBCByteMatrix& matrix);
int rule4(const PGSBCByteMatrix& matrix);
}  // namespace cellwise

}  // namespace vsec::internal
