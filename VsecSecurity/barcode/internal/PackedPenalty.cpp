#include "VsecSecurity/barcode/internal/PackedPenalty.h"

#include <algorithm>
#include <cstdlib>

namespace vsec::internal {

std::optional<PackedMatrix> PackedMatrix::pack(const PGSBCByteMatrix& matrix) {
  const int w = matrix.width();
  const int h = matrix.height();
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return std::nullopt;
  std::optional<PackedMatrix> packed(std::in_place);
  PackedMatrix& p = *packed;
  p.width_ = w;
  p.height_ = h;
  std::fill(p.rows_.begin(), p.rows_.begin() + h, Line{});
  std::fill(p.columns_.begin(), p.columns_.begin() + w, Line{});
  std::uint8_t notBinary = 0;
  for (int y = 0; y < h; y++) {
    const std::int8_t* row = matrix.row(y);
    Line& line = p.rows_[y];
    const int yShift = y & 63;
    const int yWord = y >> 6;
    for (int x = 0; x < w; x++) {
      const auto cell = static_cast<std::uint8_t>(row[x]);
      notBinary |= cell & 0xFE;
      const std::uint64_t dark = cell & 1u;
      line.w[x >> 6] |= dark << (x & 63);
      p.columns_[x].w[yWord] |= dark << yShift;
    }
  }
  if (notBinary) return std::nullopt;
  return packed;
}

int PackedMatrix::rule1Lines(const Line* lines, int count, int length) {
  // A run of n >= 5 equal cells scores 3 + (n - 5) = (n - 4) + 2: one for
  // each window of five equal cells inside it, and two for its first window.
  const Line windows = Line::firstBits(length - 4);
  int penalty = 0;
  for (int i = 0; i < count; i++) {
    const Line& r = lines[i];
    Line same = ~(r ^ r.down(1));  // cell x equals cell x + 1
    Line five = same & same.down(1) & same.down(2) & same.down(3) & windows;
    Line startsRun = ~same.up(1) | Line::firstBits(1);  // cell x differs from x - 1, or x = 0
    penalty += five.count() + 2 * (five & startsRun).count();
  }
  return penalty;
}

int PackedMatrix::rule2() const {
  const Line blocks = Line::firstBits(width_ - 1);
  int count = 0;
  for (int y = 0; y + 1 < height_; y++) {
    const Line& a = rows_[y];
    const Line& b = rows_[y + 1];
    Line sameA = ~(a ^ a.down(1));
    Line sameB = ~(b ^ b.down(1));
    count += (sameA & sameB & ~(a ^ b) & blocks).count();
  }
  return 3 * count;
}

int PackedMatrix::rule3Lines(const Line* lines, int count, int length) {
  const Line patternFits = Line::firstBits(length - 6);
  const Line lightAfterFits = Line::firstBits(length - 10);
  const Line lightBeforeFits = ~Line::firstBits(4) & Line::firstBits(length);
  int found = 0;
  for (int i = 0; i < count; i++) {
    const Line& r = lines[i];
    Line light = ~r;
    Line pattern = r & light.down(1) & r.down(2) & r.down(3) & r.down(4) & light.down(5) &
                   r.down(6) & patternFits;
    Line after = light.down(7) & light.down(8) & light.down(9) & light.down(10) & lightAfterFits;
    Line before = light.up(1) & light.up(2) & light.up(3) & light.up(4) & lightBeforeFits;
    found += (pattern & (after | before)).count();
  }
  return 40 * found;
}

int PackedMatrix::rule4() const {
  int dark = 0;
  for (int y = 0; y < height_; y++) dark += rows_[y].count();
  double darkRatio = static_cast<double>(dark) / (width_ * height_);
  int fivePercentVariances = std::abs(static_cast<int>(darkRatio * 100 - 50)) / 5;
  return fivePercentVariances * 10;
}

}  // namespace vsec::internal
