// PGSBCByteMatrix — the QR encoder's working grid of signed bytes: 0 light,
// 1 dark, -1 not yet filled. Rows are contiguous so that the penalty rules can
// read them directly. Used on one thread; coordinates are not checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vsec {

class PGSBCByteMatrix {
 public:
  // `height` rows of `width` cells, all 0.
  PGSBCByteMatrix(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }

  std::int8_t getX(int x, int y) const { return cells_[static_cast<std::size_t>(y) * width_ + x]; }
  // Stores the low 8 bits of value.
  void setX(int x, int y, int value) {
    cells_[static_cast<std::size_t>(y) * width_ + x] = static_cast<std::int8_t>(value);
  }
  void setX(int x, int y, bool value) { setX(x, y, value ? 1 : 0); }
  void clear(std::int8_t value);

  // Row y as `width` cells.
  const std::int8_t* row(int y) const { return cells_.data() + static_cast<std::size_t>(y) * width_; }
  std::int8_t* row(int y) { return cells_.data() + static_cast<std::size_t>(y) * width_; }

  // " 1", " 0" or two blanks per cell, "\n" after every row.
  std::string description() const;

 private:
  int width_;
  int height_;
  std::vector<std::int8_t> cells_;
};

}  // namespace vsec
