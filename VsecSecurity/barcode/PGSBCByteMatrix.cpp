/*
 * Keeps a grid of signed bytes in one row-by-row block and fills or prints it whole.
 */
#include "VsecSecurity/barcode/PGSBCByteMatrix.h"

#include <algorithm>

namespace vsec {

// Negative sides count as 0 before multiplying, so they give no cells instead of a huge unsigned
// size.
PGSBCByteMatrix::PGSBCByteMatrix(int width, int height)
    : width_(width), height_(height),
      cells_(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0), 0) {}

void PGSBCByteMatrix::clear(std::int8_t value) { std::fill(cells_.begin(), cells_.end(), value); }

std::string PGSBCByteMatrix::description() const {
  std::string out;
  out.reserve(static_cast<std::size_t>(width_ * 2 + 1) * height_);
  for (int y = 0; y < height_; y++) {
    const std::int8_t* r = row(y);
    for (int x = 0; x < width_; x++) {
      out += r[x] == 1 ? " 1" : r[x] == 0 ? " 0" : "  ";
    }
    out += '\n';
  }
  return out;
}

}  // namespace vsec
