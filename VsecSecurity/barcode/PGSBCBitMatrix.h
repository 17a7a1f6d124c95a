// PGSBCBitMatrix — a fixed field of bits, one per module (set = dark), the
// result of every barcode writer. Bit (x, y) lives in word y * rowSize + x / 32
// at position x mod 32; each row starts on a word of its own, so a row can be
// handed over word by word.
//
// Used on one thread. Coordinates given to getX/setX/flipX are not checked.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/barcode/PGSBCBitArray.h"

namespace vsec {

class PGSBCBitMatrix {
 public:
  // Raises "Both dimensions must be greater than 0" for a side below 1.
  explicit PGSBCBitMatrix(int dimension);
  PGSBCBitMatrix(int width, int height);

  static std::shared_ptr<PGSBCBitMatrix> bitMatrixWithDimension(int dimension);
  static std::shared_ptr<PGSBCBitMatrix> bitMatrixWithWidth(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  int rowSize() const { return rowSize_; }
  int bitsSize() const { return static_cast<int>(bits_.size()); }
  const std::vector<std::uint32_t>& bits() const { return bits_; }

  bool getX(int x, int y) const {
    return (bits_[y * rowSize_ + (x >> 5)] >> (x & 31)) & 1u;
  }
  void setX(int x, int y) { bits_[y * rowSize_ + (x >> 5)] |= 1u << (x & 31); }
  void flipX(int x, int y) { bits_[y * rowSize_ + (x >> 5)] ^= 1u << (x & 31); }
  void clear();
  // Sets the rectangle; raises on a negative corner, an empty or a too large region.
  void setRegionAtLeft(int left, int top, int width, int height);
  // Row y into `row` (a new array when it is null or shorter than width()).
  std::shared_ptr<PGSBCBitArray> rowAtY(int y, std::shared_ptr<PGSBCBitArray> row) const;
  void setRowAtY(int y, const PGSBCBitArray& row);

  // (left, top, width, height) around the set bits, where width and height are
  // distances between the outermost set columns and rows; none when empty.
  std::optional<std::array<int, 4>> enclosingRectangle() const;
  // (x, y) of the first / last set bit in storage order; none when empty.
  std::optional<std::array<int, 2>> topLeftOnBit() const;
  std::optional<std::array<int, 2>> bottomRightOnBit() const;

  bool isEqual(const PGSBCBitMatrix& other) const;
  bool operator==(const PGSBCBitMatrix& other) const { return isEqual(other); }
  std::uint64_t hash() const;
  // "X " for a set bit, two blanks for a clear one, "\n" after every row.
  std::string description() const;

 private:
  int width_;
  int height_;
  int rowSize_;
  std::vector<std::uint32_t> bits_;
};

}  // namespace vsec
