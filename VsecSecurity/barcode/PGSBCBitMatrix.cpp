/*
 * Holds a grid of bits packed 32 to a word, with rows padded up to a word boundary. The
 * constructor fixes the row stride, and the methods below work on whole words through it, so
 * filling, copying, searching and comparing avoid a step per bit. Padding bits past the width
 * count in equality, hash and searches, so callers that write whole rows must keep them clear.
 */
#include "VsecSecurity/barcode/PGSBCBitMatrix.h"

#include <bit>

#include "VsecSecurity/barcode/PGSBCException.h"

namespace vsec {

PGSBCBitMatrix::PGSBCBitMatrix(int dimension) : PGSBCBitMatrix(dimension, dimension) {}

PGSBCBitMatrix::PGSBCBitMatrix(int width, int height) : width_(width), height_(height) {
  if (width < 1 || height < 1) {
    PGSBCException::invalidArgument("Both dimensions must be greater than 0");
  }
  // Rounds up to whole words: a width of 33 gives (33 + 31) / 32 = 2 words, leaving 31 padding
  // bits in the second.
  rowSize_ = (width + 31) / 32;
  bits_.assign(static_cast<std::size_t>(rowSize_) * height, 0u);
}

std::shared_ptr<PGSBCBitMatrix> PGSBCBitMatrix::bitMatrixWithDimension(int dimension) {
  return std::make_shared<PGSBCBitMatrix>(dimension);
}

std::shared_ptr<PGSBCBitMatrix> PGSBCBitMatrix::bitMatrixWithWidth(int width, int height) {
  return std::make_shared<PGSBCBitMatrix>(width, height);
}

void PGSBCBitMatrix::clear() {
  for (auto& w : bits_) w = 0;
}

void PGSBCBitMatrix::setRegionAtLeft(int left, int top, int width, int height) {
  if (top < 0 || left < 0) PGSBCException::invalidArgument("Left and top must be nonnegative");
  if (height < 1 || width < 1) PGSBCException::invalidArgument("Height and width must be at least 1");
  int right = left + width;
  int bottom = top + height;
  if (bottom > height_ || right > width_) {
    PGSBCException::invalidArgument("The region must fit inside the matrix");
  }
  // Whole words at a time: the bar writers fill regions hundreds of rows high.
  const int firstWord = left >> 5;
  const int lastWord = (right - 1) >> 5;
  // The masks keep the bits from left upward and up to right - 1. For left 30 and width 5,
  // firstMask keeps bits 30 and 31 of word 0 and lastMask keeps bits 0 to 2 of word 1. Both shifts
  // stay within 0 to 31.
  const std::uint32_t firstMask = ~0u << (left & 31);
  const std::uint32_t lastMask = ~0u >> (31 - ((right - 1) & 31));
  for (int y = top; y < bottom; y++) {
    std::uint32_t* row = bits_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(rowSize_);
    if (firstWord == lastWord) {
      // With both edges in one word the masks must be intersected; applying them one after the
      // other would set bits outside the region.
      row[firstWord] |= firstMask & lastMask;
      continue;
    }
    row[firstWord] |= firstMask;
    for (int k = firstWord + 1; k < lastWord; k++) row[k] = ~0u;
    row[lastWord] |= lastMask;
  }
}

std::shared_ptr<PGSBCBitArray> PGSBCBitMatrix::rowAtY(int y,
                                                      std::shared_ptr<PGSBCBitArray> row) const {
  // A longer array passed in is reused with its own size, and its words past rowSize_ keep their
  // old content.
  if (!row || row->size() < width_) row = std::make_shared<PGSBCBitArray>(width_);
  int offset = y * rowSize_;
  for (int k = 0; k < rowSize_; k++) row->setBulk(k << 5, bits_[offset + k]);
  return row;
}

void PGSBCBitMatrix::setRowAtY(int y, const PGSBCBitArray& row) {
  // Copies padding too, so row must have at least rowSize_ words.
  for (int k = 0; k < rowSize_; k++) bits_[y * rowSize_ + k] = row.bits()[k];
}

std::optional<std::array<int, 4>> PGSBCBitMatrix::enclosingRectangle() const {
  // The starting values lie outside the grid, so an empty matrix leaves right - left negative and
  // yields no rectangle, while a single set bit gives width and height 0.
  int left = width_, top = height_, right = -1, bottom = -1;
  for (int y = 0; y < height_; y++) {
    for (int k = 0; k < rowSize_; k++) {
      std::uint32_t word = bits_[y * rowSize_ + k];
      if (word == 0) continue;
      if (y < top) top = y;
      if (y > bottom) bottom = y;
      // Bits are examined only when the word could still move the edge outward.
      if (k * 32 < left) {
        int bit = std::countr_zero(word);
        if (k * 32 + bit < left) left = k * 32 + bit;
      }
      if (k * 32 + 31 > right) {
        int bit = 31 - std::countl_zero(word);
        if (k * 32 + bit > right) right = k * 32 + bit;
      }
    }
  }
  int w = right - left;
  int h = bottom - top;
  if (w < 0 || h < 0) return std::nullopt;
  return std::array<int, 4>{left, top, w, h};
}

std::optional<std::array<int, 2>> PGSBCBitMatrix::topLeftOnBit() const {
  for (std::size_t o = 0; o < bits_.size(); o++) {
    if (bits_[o] == 0) continue;
    int offset = static_cast<int>(o);
    // With rowSize_ 2, word 3 and lowest set bit 4, x is 1 * 32 + 4 = 36 and y is 1.
    int x = (offset % rowSize_) * 32 + std::countr_zero(bits_[o]);
    return std::array<int, 2>{x, offset / rowSize_};
  }
  return std::nullopt;
}

std::optional<std::array<int, 2>> PGSBCBitMatrix::bottomRightOnBit() const {
  // The test decrements after comparing, so the unsigned index visits word 0 and then stops
  // without wrapping.
  for (std::size_t o = bits_.size(); o-- > 0;) {
    if (bits_[o] == 0) continue;
    int offset = static_cast<int>(o);
    int x = (offset % rowSize_) * 32 + 31 - std::countl_zero(bits_[o]);
    return std::array<int, 2>{x, offset / rowSize_};
  }
  return std::nullopt;
}

bool PGSBCBitMatrix::isEqual(const PGSBCBitMatrix& other) const {
  return width_ == other.width_ && height_ == other.height_ && rowSize_ == other.rowSize_ &&
         bits_ == other.bits_;
}

std::uint64_t PGSBCBitMatrix::hash() const {
  std::uint32_t h = static_cast<std::uint32_t>(width_);
  h = 31u * h + static_cast<std::uint32_t>(width_);
  h = 31u * h + static_cast<std::uint32_t>(height_);
  h = 31u * h + static_cast<std::uint32_t>(rowSize_);
  for (std::uint32_t word : bits_) h = 31u * h + word;
  // Going through signed types sign-extends the 32-bit result, so a hash with its top bit set
  // fills the upper half with ones.
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(h)));
}

std::string PGSBCBitMatrix::description() const {
  std::string out;
  out.reserve(static_cast<std::size_t>(width_ * 2 + 1) * height_);
  for (int y = 0; y < height_; y++) {
    for (int x = 0; x < width_; x++) out += getX(x, y) ? "X " : "  ";
    out += '\n';
  }
  return out;
}

}  // namespace vsec
