// PGSBCBitArray — a growable row of bits, 32 to a word, bit i in word i / 32
// at position i mod 32 from the least significant bit. The QR encoder appends
// its bit stream to one; a bit matrix hands out its rows as one.
//
// Used on one thread. Indices given to get/set/flip/setBulk/toBytes are not
// checked; the operations that check raise PGSBCException.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vsec {

class PGSBCBitArray {
 public:
  // Size 0 with one cleared word.
  PGSBCBitArray();
  // `size` bits in (size + 31) / 32 cleared words.
  explicit PGSBCBitArray(int size);

  int size() const { return size_; }
  int bitsLength() const { return static_cast<int>(bits_.size()); }
  const std::vector<std::uint32_t>& bits() const { return bits_; }
  int sizeInBytes() const { return (size_ + 7) / 8; }

  // Grows the storage to exactly the words needed for `n` bits.
  void ensureCapacity(int n);

  bool get(int i) const { return (bits_[i >> 5] >> (i & 31)) & 1u; }
  void set(int i) { bits_[i >> 5] |= 1u << (i & 31); }
  void flip(int i) { bits_[i >> 5] ^= 1u << (i & 31); }
  // Index of the first set (clear) bit at or after `from`; size() if none.
  int nextSet(int from) const;
  int nextUnset(int from) const;
  // Replaces the whole word holding bit i.
  void setBulk(int i, std::uint32_t newBits) { bits_[i >> 5] = newBits; }
  // Sets bits [start, end). Raises "Start greater than end" when end < start.
  void setRange(int start, int end);
  // Clears every word; the size stays.
  void clear();
  // Whether every bit of [start, end) equals `value` (true for an empty range).
  bool isRange(int start, int end, bool value) const;

  void appendBit(bool bit) {
    if (static_cast<std::size_t>(size_ >> 5) >= bits_.size()) ensureCapacity(size_ + 1);
    if (bit) set(size_);
    size_++;
  }
  // The low `numBits` bits of `value`, most significant first; 0 to 32 bits.
  void appendBits(int value, int numBits);
  void appendBitArray(const PGSBCBitArray& other);
  // Word-wise exclusive or; raises "Sizes don't match" for another word count.
  void xorWith(const PGSBCBitArray& other);

  // numBytes bytes from bitOffset on, first bit into the byte's 0x80.
  void toBytes(int bitOffset, std::uint8_t* out, int offset, int numBytes) const;
  // Reverses the order of the first size() bits.
  void reverse();

  static std::vector<std::uint32_t> makeArray(int n);
  static int numberOfTrailingZeros(std::int32_t x);

  // " X......." style: a blank before every 8 bits, "X" set, "." clear.
  std::string description() const;

 private:
  int size_ = 0;
  std::vector<std::uint32_t> bits_;
};

}  // namespace vsec
