/*
 * Writes and reads a flat binary record: a header with length and checksum, then items of tag,
 * flags, length and bytes. The writer fills a fixed buffer and notes an overflow instead of
 * growing. The reader checks the whole header and the checksum before it splits the body into
 * items. Numbers are copied in the host's byte order, so both sides must agree on it.
 */
#include "Zod/crashhandler/bughandler/ZodRawCrashRecord.h"

#include <cstring>

namespace zod::raw {

// Writes the whole item or nothing. If used_ were past capacity_, the unsigned subtraction would
// wrap to a huge value and pass, which is why the last test is there.
bool RawWriter::item(std::uint16_t tag, const void* bytes, std::size_t size, std::uint16_t flags) {
  if (size > 0xffffffffu || capacity_ - used_ < kItemHeaderSize + size || used_ > capacity_) {
    overflowed_ = true;
    return false;
  }
  const auto length = static_cast<std::uint32_t>(size);
  std::memcpy(buffer_ + used_, &tag, 2);
  std::memcpy(buffer_ + used_ + 2, &flags, 2);
  std::memcpy(buffer_ + used_ + 4, &length, 4);
  // open() passes a null pointer with size 0, and memcpy must not be given null even for no bytes.
  if (size > 0) std::memcpy(buffer_ + used_ + kItemHeaderSize, bytes, size);
  used_ += kItemHeaderSize + size;
  return true;
}

std::size_t utf8Prefix(std::string_view text, std::size_t limit) {
  // Past this line text[limit] is inside the text. For "a" followed by the two bytes C3 A9 and a
  // limit of 2, text[2] is a continuation byte, so end drops to 1 and only "a" is kept.
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  // Step back over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

bool RawWriter::text(std::uint16_t tag, std::string_view value, std::size_t limit, std::size_t reserve) {
  // The reserve keeps space free for items written later. With capacity 100, 40 used, an 8-byte
  // header and a reserve of 20, room is 32; a longer ASCII value is cut to 32 bytes and flagged.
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
  // The header goes out with length 0 and close() fills it in. The -1 returned on failure makes
  // the matching close() do nothing.
  if (!item(tag, nullptr, 0, flags)) return static_cast<std::size_t>(-1);
  return at;
}

void RawWriter::close(std::size_t opened) {
  if (opened == static_cast<std::size_t>(-1)) return;
  // Counts everything written since open(), whether whole items or append() bytes, so opened items
  // can nest if the inner one is closed first.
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
    // The cast matters where char is signed: a byte of 0xFF would otherwise be sign-extended and
    // flip all 64 bits of the hash. This is 64-bit FNV-1a.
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
  // The body must be final by now, since a later change to it would no longer match this sum.
  const std::uint64_t sum = checksum(body, bodySize);
  std::memcpy(header + 8, &version, 4);
  std::memcpy(header + 12, &headerSize, 4);
  std::memcpy(header + 16, &length, 8);
  std::memcpy(header + 24, &sum, 8);
}

std::optional<std::vector<Item>> readItems(std::string_view bytes, std::string* error) {
  std::vector<Item> items;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < kItemHeaderSize) {
      if (error) *error = "item header past the end";
      return std::nullopt;
    }
    Item item;
    std::uint32_t length = 0;
    std::memcpy(&item.tag, bytes.data() + at, 2);
    std::memcpy(&item.flags, bytes.data() + at + 2, 2);
    std::memcpy(&length, bytes.data() + at + 4, 4);
    at += kItemHeaderSize;
    // Compared with what is left, not as at + length, so a huge length cannot overflow the sum.
    // One bad item rejects the whole list; empty input gives an empty list.
    if (length > bytes.size() - at) {
      if (error) *error = "item of " + std::to_string(length) + " bytes past the end";
      return std::nullopt;
    }
    item.bytes = bytes.substr(at, length);
    at += length;
    items.push_back(item);
  }
  return items;
}

std::optional<std::vector<std::int64_t>> readNumbers(const Item& item) {
  // 24 bytes give three numbers, 20 bytes are refused, and an empty item gives an empty list.
  if (item.bytes.size() % sizeof(std::int64_t) != 0) return std::nullopt;
  std::vector<std::int64_t> values(item.bytes.size() / sizeof(std::int64_t));
  if (!values.empty()) std::memcpy(values.data(), item.bytes.data(), item.bytes.size());
  return values;
}

std::optional<std::vector<Item>> readRecord(std::string_view file, std::string* error) {
  auto fail = [error](const char* why) -> std::optional<std::vector<Item>> {
    if (error) *error = why;
    return std::nullopt;
  };
  // Comes first so that the reads at fixed offsets below stay inside the file and the length
  // subtraction cannot wrap.
  if (file.size() < kHeaderSize) return fail("shorter than its header");
  if (file.size() > kMaxRecordSize) return fail("larger than any record");
  if (std::memcmp(file.data(), kMagic, 8) != 0) return fail("no raw crash record");
  std::uint32_t version = 0;
  std::uint32_t headerSize = 0;
  std::uint64_t length = 0;
  std::uint64_t sum = 0;
  std::memcpy(&version, file.data() + 8, 4);
  std::memcpy(&headerSize, file.data() + 12, 4);
  std::memcpy(&length, file.data() + 16, 8);
  std::memcpy(&sum, file.data() + 24, 8);
  if (version != kVersion) return fail("unknown version");
  if (headerSize != kHeaderSize) return fail("unknown header size");
  if (length != file.size() - kHeaderSize) return fail("length does not match the file");
  const std::string_view body = file.substr(kHeaderSize);
  if (checksum(body.data(), body.size()) != sum) return fail("checksum does not match");
  return readItems(body, error);
}

}  // namespace zod::raw
