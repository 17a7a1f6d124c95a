// The reader of the raw crash record (its layout and writer: the signal
// stage's ZodRawRecordFormat.h). It treats its input as hostile: every length
// is checked, a bad file gives an error text and no record. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Zod/signal/ZodRawRecordFormat.h"

namespace zod::raw {

// One item as read.
struct Item {
  std::uint16_t tag = 0;
  std::uint16_t flags = 0;
  std::string_view bytes;
  bool cut() const { return (flags & kItemCut) != 0; }
};

// The items of a list; nothing (and `error` set) when one overruns it.
std::optional<std::vector<Item>> readItems(std::string_view bytes, std::string* error);
// The 64-bit numbers of an item (its length must be a multiple of 8).
std::optional<std::vector<std::int64_t>> readNumbers(const Item& item);

// A checked record: the body's items. Nothing, with a reason, when the
// magic, version, sizes or checksum are wrong.
std::optional<std::vector<Item>> readRecord(std::string_view file, std::string* error);

}  // namespace zod::raw
