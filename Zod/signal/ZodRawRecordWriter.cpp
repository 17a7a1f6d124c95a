// Handler context: every function here may run inside the fatal-signal
// handler (no allocation, no lock, no stdio).
#include "Zod/signal/ZodRawRecordFormat.h"

#include <cstring>

namespace zod::raw {

// Builds a raw crash record in the caller's buffer as a run of tagged, length-prefixed items. The
// text, number and open calls all go through item(), which checks the bounds and advances used_,
// while append() adds bare bytes to an item already opened. Items written between open() and
// close() count towards the outer item's length, which is how lists nest. A write that does not
// fit leaves used_ as it was, so a smaller one may still succeed later. The body must be complete
// before writeHeader(), since its checksum covers every body byte.
bool RawWriter::item(std::uint16_t tag, const void* bytes, std::size_t size, std::uint16_t flags) {
  if (size > 0xffffffffu || capacity_ - used_ < kItemHeaderSize + size || used_ > capacity_) {
    overflowed_ = true;
    return false;
  }
  const auto length = static_cast<std::uint32_t>(size);
  std::memcpy(buffer_ + used_, &tag, 2);
  std::memcpy(buffer_ + used_ + 2, &flags, 2);
  std::memcpy(buffer_ + used_ + 4, &length, 4);
  // open() passes a null pointer with size 0, and memcpy on null is undefined even for no bytes.
  if (size > 0) std::memcpy(buffer_ + used_ + kItemHeaderSize, bytes, size);
  used_ += kItemHeaderSize + size;
  return true;
}

// For "a" followed by a two-byte character and a limit of 2, text[2] is a continuation byte, so
// end drops to 1 and only "a" is kept. Reading text[end] stays in range because the text is longer
// than the limit here.
std::size_t utf8Prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  // Step back over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

bool RawWriter::text(std::uint16_t tag, std::string_view value, std::size_t limit, std::size_t reserve) {
  // Compared before subtracting, as the unsigned difference would wrap. With capacity 100, 60 used
  // and reserve 10, the room is 100 - 60 - 8 - 10 = 22 bytes.
  std::size_t room = capacity_ > used_ + kItemHeaderSize + reserve ? capacity_ - used_ - kItemHeaderSize - reserve : 0;
  if (limit < room) room = limit;
  const std::size_t keep = utf8Prefix(value, room);
  return item(tag, value.data(), keep, keep < value.size() ? kItemCut : 0);
}

bool RawWriter::numbers(std::uint16_t tag, const std::int64_t* values, std::size_t count) {
  return item(tag, values, count * sizeof(std::int64_t));
}

std::size_t RawWriter::open(std::uint16_t tag, std::uint16_t flags) {
  const std::size_t at = used_;
  if (!item(tag, nullptr, 0, flags)) return static_cast<std::size_t>(-1);
  return at;
}

void RawWriter::close(std::size_t opened) {
  // A failed open() returned this value, so callers may close without checking.
  if (opened == static_cast<std::size_t>(-1)) return;
  // An item opened at 40 with used_ now 100 gets length 52, its own 8-byte header not counted.
  const auto length = static_cast<std::uint32_t>(used_ - opened - kItemHeaderSize);
  std::memcpy(buffer_ + opened + 4, &length, 4);
}

bool RawWriter::append(const void* bytes, std::size_t size) {
  if (capacity_ - used_ < size || used_ > capacity_) {
    overflowed_ = true;
    return false;
  }
  std::memcpy(buffer_ + used_, bytes, size);
  used_ += size;
  return true;
}

std::uint64_t checksum(const char* bytes, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) {
    // The cast keeps bytes above 0x7F from being sign-extended into the upper hash bits.
    hash ^= static_cast<unsigned char>(bytes[i]);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

void writeHeader(char* header, const char* body, std::size_t bodySize) {
  std::memcpy(header, kMagic, 8);
  const std::uint32_t version = kVersion;
  const auto headerSize = static_cast<std::uint32_t>(kHeaderSize);
  const auto length = static_cast<std::uint64_t>(bodySize);
  const std::uint64_t sum = checksum(body, bodySize);
  std::memcpy(header + 8, &version, 4);
  std::memcpy(header + 12, &headerSize, 4);
  std::memcpy(header + 16, &length, 8);
  std::memcpy(header + 24, &sum, 8);
}

}  // namespace zod::raw
