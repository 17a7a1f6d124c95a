/*
 * Parses a raw crash record held in memory into a list of tagged items. readRecord checks the
 * fixed header and the checksum first and only then lets readItems split the body; readNumbers
 * decodes one item's payload. Items are views into the caller's bytes, which must outlive them.
 */
#include "Zod/crash/ZodRawRecordReader.h"

#include <cstring>

namespace zod::raw {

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
    // The fields are copied out with memcpy because an item can start at any byte offset: tag at
    // 0, flags at 2, payload length at 4.
    std::memcpy(&item.tag, bytes.data() + at, 2);
    std::memcpy(&item.flags, bytes.data() + at + 2, 2);
    std::memcpy(&length, bytes.data() + at + 4, 4);
    at += kItemHeaderSize;
    // Here `at` is at most bytes.size(), so the subtraction cannot wrap. With 12 bytes left, a
    // length of 12 passes and 13 fails the whole list.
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
  if (item.bytes.size() % sizeof(std::int64_t) != 0) return std::nullopt;
  std::vector<std::int64_t> values(item.bytes.size() / sizeof(std::int64_t));
  // An empty item gives an empty list, not a failure; the copy is skipped because an empty
  // vector's data() may be null.
  if (!values.empty()) std::memcpy(values.data(), item.bytes.data(), item.bytes.size());
  return values;
}

std::optional<std::vector<Item>> readRecord(std::string_view file, std::string* error) {
  auto fail = [error](const char* why) -> std::optional<std::vector<Item>> {
    if (error) *error = why;
    return std::nullopt;
  };
  // This must come first: the reads at fixed offsets and the later subtraction of kHeaderSize both
  // rely on it.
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
