/*
 * Keeps a growable row of bits packed in 32-bit words: bit i sits in word i >> 5 at position i &
 * 31, lowest bit first. size_ counts the bits in use, while bits_ may hold spare room behind them.
 * Searches and range operations work a word at a time through masks; appending, byte export,
 * reversal and the text form go bit by bit.
 */
#include "VsecSecurity/barcode/PGSBCBitArray.h"

#include <bit>

#include "VsecSecurity/barcode/PGSBCException.h"

namespace vsec {

PGSBCBitArray::PGSBCBitArray() : bits_(1, 0u) {}

PGSBCBitArray::PGSBCBitArray(int size) : size_(size), bits_(makeArray(size)) {}

// Grows the storage only; size_ stays and new words are zero. For n = 33 with one word, 32 < 33,
// so it becomes (33 + 31) / 32 = 2 words.
void PGSBCBitArray::ensureCapacity(int n) {
  if (static_cast<std::int64_t>(bits_.size()) * 32 >= n) return;
  bits_.resize((static_cast<std::size_t>(n) + 31) / 32, 0u);
}

int PGSBCBitArray::nextSet(int from) const {
  if (from >= size_) return size_;
  int offset = from >> 5;
  // Hides the bits below `from` in the first word: from = 5 clears bits 0 to 4.
  std::uint32_t current = bits_[offset] & ~((1u << (from & 31)) - 1u);
  while (current == 0) {
    if (++offset == bitsLength()) return size_;
    current = bits_[offset];
  }
  int result = (offset << 5) + std::countr_zero(current);
  // A set bit in the spare room past size_ must not be reported as found.
  return result > size_ ? size_ : result;
}

int PGSBCBitArray::nextUnset(int from) const {
  if (from >= size_) return size_;
  int offset = from >> 5;
  // Same search on inverted words. With 10 bits, all set, the first zero is the spare bit 10,
  // which equals size_ and so means none.
  std::uint32_t current = ~bits_[offset] & ~((1u << (from & 31)) - 1u);
  while (current == 0) {
    if (++offset == bitsLength()) return size_;
    current = ~bits_[offset];
  }
  int result = (offset << 5) + std::countr_zero(current);
  return result > size_ ? size_ : result;
}

namespace {
// Mask of bit positions first..last inclusive within one word.
std::uint32_t rangeMask(int first, int last) {
  // For first = 2 and last = 5: (2 << 5) - 1 = 63, less the low two bits gives 0x3C, bits 2 to 5.
  std::uint32_t high = last == 31 ? 0xFFFFFFFFu : (2u << last) - 1u;
  return high & ~((1u << first) - 1u);
}
}  // namespace

void PGSBCBitArray::setRange(int start, int end) {
  if (end < start) PGSBCException::invalidArgument("Start greater than end");
  if (end == start) return;
  // `end` is exclusive on entry and inclusive from here. Range 30 to 35 becomes 30 to 34: bits 30
  // and 31 of word 0, bits 0 to 2 of word 1.
  end--;
  int firstInt = start >> 5;
  int lastInt = end >> 5;
  for (int i = firstInt; i <= lastInt; i++) {
    int firstBit = i > firstInt ? 0 : start & 31;
    int lastBit = i < lastInt ? 31 : end & 31;
    bits_[i] |= rangeMask(firstBit, lastBit);
  }
}

void PGSBCBitArray::clear() {
  for (auto& w : bits_) w = 0;
}

bool PGSBCBitArray::isRange(int start, int end, bool value) const {
  if (end < start) PGSBCException::invalidArgument("Start greater than end");
  // An empty range matches either value.
  if (end == start) return true;
  end--;
  int firstInt = start >> 5;
  int lastInt = end >> 5;
  for (int i = firstInt; i <= lastInt; i++) {
    int firstBit = i > firstInt ? 0 : start & 31;
    int lastBit = i < lastInt ? 31 : end & 31;
    std::uint32_t mask = rangeMask(firstBit, lastBit);
    if ((bits_[i] & mask) != (value ? mask : 0u)) return false;
  }
  return true;
}

void PGSBCBitArray::appendBits(int value, int numBits) {
  // As unsigned, a negative count becomes huge, so one test covers both limits.
  if (static_cast<unsigned>(numBits) > 32u) {
    PGSBCException::invalidArgument("Num bits must be between 0 and 32");
  }
  ensureCapacity(size_ + numBits);
  // Highest bit first: value 5 in 3 bits appends 1, 0, 1.
  for (int left = numBits; left > 0; left--) {
    appendBit(((static_cast<std::uint32_t>(value) >> (left - 1)) & 1u) == 1u);
  }
}

void PGSBCBitArray::appendBitArray(const PGSBCBitArray& other) {
  // Read once, so appending an array to itself stops after its original bits.
  int otherSize = other.size_;
  ensureCapacity(size_ + otherSize);
  for (int i = 0; i < otherSize; i++) appendBit(other.get(i));
}

void PGSBCBitArray::xorWith(const PGSBCBitArray& other) {
  // Compares word counts, not bit counts: 33 and 64 bits both take two words.
  if (bits_.size() != other.bits_.size()) PGSBCException::invalidArgument("Sizes don't match");
  for (std::size_t i = 0; i < bits_.size(); i++) bits_[i] ^= other.bits_[i];
}

void PGSBCBitArray::toBytes(int bitOffset, std::uint8_t* out, int offset, int numBytes) const {
  for (int i = 0; i < numBytes; i++) {
    int theByte = 0;
    for (int j = 0; j < 8; j++) {
      // The first bit read becomes the byte's highest, 0x80.
      if (get(bitOffset)) theByte |= 1 << (7 - j);
      bitOffset++;
    }
    out[offset + i] = static_cast<std::uint8_t>(theByte);
  }
}

void PGSBCBitArray::reverse() {
  // Built in a second array because the old bits are still being read; spare bits come out zero.
  std::vector<std::uint32_t> newBits(bits_.size(), 0u);
  for (int i = 0; i < size_; i++) {
    if (get(size_ - i - 1)) newBits[i >> 5] |= 1u << (i & 31);
  }
  bits_.swap(newBits);
}

std::vector<std::uint32_t> PGSBCBitArray::makeArray(int n) {
  if (n < 0) n = 0;
  return std::vector<std::uint32_t>((static_cast<std::size_t>(n) + 31) / 32, 0u);
}

// Zero gives 32.
int PGSBCBitArray::numberOfTrailingZeros(std::int32_t x) {
  return std::countr_zero(static_cast<std::uint32_t>(x));
}

std::string PGSBCBitArray::description() const {
  std::string out;
  // Room for one space before each group of eight: 10 bits need 10 + 1 + 1 = 12 characters.
  out.reserve(size_ + size_ / 8 + 1);
  for (int i = 0; i < size_; i++) {
    if ((i & 7) == 0) out += ' ';
    out += get(i) ? 'X' : '.';
  }
  return out;
}

}  // namespace vsec
