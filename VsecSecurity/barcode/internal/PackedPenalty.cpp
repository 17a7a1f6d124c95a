/*
 * Computes four penalty scores for a matrix of 0 and 1 cells by shifting and masking whole lines
 * of bits. pack() must succeed first: it fills one set of words by row and another by column, and
 * the rule methods only read them. Rules 1 and 3 scan both sets with the same helper, while rules
 * 2 and 4 need the rows alone. The longer side selects the word count, so small matrices skip the
 * upper words.
 */
#include "VsecSecurity/barcode/internal/PackedPenalty.h"

#include <algorithm>
#include <cstdlib>

namespace vsec::internal {

namespace {

template <int N>
Line<N> load(const std::array<std::uint64_t, 3>& words) {
  Line<N> r;
  for (int i = 0; i < N; i++) r.w[i] = words[i];
  return r;
}

template <int N>
int rule1Lines(const std::array<std::uint64_t, 3>* lines, int count, int length) {
  // A run of n >= 5 equal cells scores 3 + (n - 5) = (n - 4) + 2: one for
  // each window of five equal cells inside it, and two for its first window.
  const Line<N> windows = Line<N>::firstBits(length - 4);
  const Line<N> first = Line<N>::firstBits(1);
  int penalty = 0;
  for (int i = 0; i < count; i++) {
    const Line<N> r = load<N>(lines[i]);
    // The shift brings zero into the top, so bits from the last cell on compare with padding; the
    // windows mask removes every result that used them.
    Line<N> same = ~(r ^ r.down(1));  // cell x equals cell x + 1
    Line<N> five = same & same.down(1) & same.down(2) & same.down(3) & windows;
    Line<N> startsRun = ~same.up(1) | first;  // cell x differs from x - 1, or x = 0
    // A run of 7 from x = 0 sets five at 0, 1 and 2 and starts a run only at 0, giving 3 + 2 * 1 =
    // 5.
    penalty += five.count() + 2 * (five & startsRun).count();
  }
  return penalty;
}

template <int N>
int rule2Lines(const std::array<std::uint64_t, 3>* rows, int height, int width) {
  const Line<N> blocks = Line<N>::firstBits(width - 1);
  int count = 0;
  for (int y = 0; y + 1 < height; y++) {
    const Line<N> a = load<N>(rows[y]);
    const Line<N> b = load<N>(rows[y + 1]);
    Line<N> sameA = ~(a ^ a.down(1));
    Line<N> sameB = ~(b ^ b.down(1));
    // Bit x stands for the 2x2 block whose top left cell is x, so blocks may overlap: a 3x3 area
    // of one colour counts 4 blocks and scores 12.
    count += (sameA & sameB & ~(a ^ b) & blocks).count();
  }
  return 3 * count;
}

template <int N>
int rule3Lines(const std::array<std::uint64_t, 3>* lines, int count, int length) {
  const Line<N> patternFits = Line<N>::firstBits(length - 6);
  // The four light cells end at x + 10, which must lie inside the line. Complementing turns
  // padding into light cells, so without this mask a pattern near the end would match cells that
  // do not exist.
  const Line<N> lightAfterFits = Line<N>::firstBits(length - 10);
  const Line<N> lightBeforeFits = ~Line<N>::firstBits(4) & Line<N>::firstBits(length);
  int found = 0;
  for (int i = 0; i < count; i++) {
    const Line<N> r = load<N>(lines[i]);
    const Line<N> light = ~r;
    Line<N> pattern = r & light.down(1) & r.down(2) & r.down(3) & r.down(4) & light.down(5) &
                      r.down(6) & patternFits;
    // Most of the shifts below are needed only when the dark-light-dark-dark-dark-light-dark
    // pattern occurs in this line.
    if (pattern.count() == 0) continue;
    Line<N> after =
        light.down(7) & light.down(8) & light.down(9) & light.down(10) & lightAfterFits;
    Line<N> before = light.up(1) & light.up(2) & light.up(3) & light.up(4) & lightBeforeFits;
    // A pattern with light cells on both sides is still one bit here, so it scores 40 once and not
    // 80.
    found += (pattern & (after | before)).count();
  }
  return 40 * found;
}

}  // namespace

bool PackedMatrix::pack(const PGSBCByteMatrix& matrix) {
  const int w = matrix.width();
  const int h = matrix.height();
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return false;
  width_ = w;
  height_ = h;
  // Each word is gathered in a register and stored once.
  std::uint8_t notBinary = 0;
  for (int y = 0; y < h; y++) {
    const std::int8_t* row = matrix.row(y);
    Words& line = rows_[y];
    // All three words are written even for a narrow matrix: the arrays have no initial values, and
    // rule4() counts every word of a row.
    for (int k = 0; k < 3; k++) {
      std::uint64_t word = 0;
      const int end = std::min(w, 64 * k + 64);
      for (int x = 64 * k; x < end; x++) {
        const auto cell = static_cast<std::uint8_t>(row[x]);
        // Collects any bit above the lowest, so 2 and negative values such as -1 are both caught
        // without a branch per cell.
        notBinary |= cell & 0xFE;
        word |= static_cast<std::uint64_t>(cell & 1u) << (x - 64 * k);
      }
      line[k] = word;
    }
  }
  // On this return the size and rows are already overwritten but the columns are not, so the rules
  // must not be used after a failed pack().
  if (notBinary) return false;
  const std::int8_t* cells = matrix.row(0);
  for (int x = 0; x < w; x++) {
    Words& line = columns_[x];
    for (int k = 0; k < 3; k++) {
      std::uint64_t word = 0;
      const int end = std::min(h, 64 * k + 64);
      for (int y = 64 * k; y < end; y++) {
        // Indexing from row 0 relies on the matrix storing its rows one after another, w cells
        // apart.
        word |= static_cast<std::uint64_t>(cells[static_cast<std::size_t>(y) * w + x] & 1)
                << (y - 64 * k);
      }
      line[k] = word;
    }
  }
  return true;
}

int PackedMatrix::rule1() const {
  switch (words()) {
    case 1: return rule1Lines<1>(rows_.data(), height_, width_) +
                   rule1Lines<1>(columns_.data(), width_, height_);
    case 2: return rule1Lines<2>(rows_.data(), height_, width_) +
                   rule1Lines<2>(columns_.data(), width_, height_);
    default: return rule1Lines<3>(rows_.data(), height_, width_) +
                    rule1Lines<3>(columns_.data(), width_, height_);
  }
}

int PackedMatrix::rule2() const {
  switch (words()) {
    case 1: return rule2Lines<1>(rows_.data(), height_, width_);
    case 2: return rule2Lines<2>(rows_.data(), height_, width_);
    default: return rule2Lines<3>(rows_.data(), height_, width_);
  }
}

int PackedMatrix::rule3() const {
  switch (words()) {
    case 1: return rule3Lines<1>(rows_.data(), height_, width_) +
                   rule3Lines<1>(columns_.data(), width_, height_);
    case 2: return rule3Lines<2>(rows_.data(), height_, width_) +
                   rule3Lines<2>(columns_.data(), width_, height_);
    default: return rule3Lines<3>(rows_.data(), height_, width_) +
                    rule3Lines<3>(columns_.data(), width_, height_);
  }
}

int PackedMatrix::rule4() const {
  int dark = 0;
  for (int y = 0; y < height_; y++) {
    for (std::uint64_t word : rows_[y]) dark += Line<1>::bitCount(word);
  }
  double darkRatio = static_cast<double>(dark) / (width_ * height_);
  // Both the cast and the division drop fractions: 250 dark cells of 441 are 56.7 percent, which
  // gives 6, then 1 step, then a penalty of 10.
  int fivePercentVariances = std::abs(static_cast<int>(darkRatio * 100 - 50)) / 5;
  return fivePercentVariances * 10;
}

}  // namespace vsec::internal
