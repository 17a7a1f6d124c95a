// A TLV structure described by one table of its fields, which serves both
// writing and reading, so a tag is written down once. A structure derives
// from TlvFieldStruct<Itself> and lists its fields in ascending tag order:
//
//   static constexpr auto fields() {
//     return std::tuple{
//         TlvField{0, &Note::text, kTlvRequired},
//         TlvField{1, &Note::count, kTlvOptional | kTlvReset},
//     };
//   }
//
// writeTo writes every field, empty ones included. readFrom first returns the
// kTlvReset fields to the value a freshly built structure holds, then reads
// the fields in table order: a missing kTlvRequired field throws
// TlvDecodeException, a missing optional one keeps its value (which, for a
// kTlvReset field, is its initial value), and unknown tags are skipped. A
// structure written without a struct head (RequestPacket) calls
// writeTlvFields and readTlvFields itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>

#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/TlvOutputStream.h"
#include "Zod/protocol/TlvStructBase.h"

namespace analyticstaf {

enum TlvFieldFlags : unsigned {
  kTlvOptional = 0,
  kTlvRequired = 1u << 0,  // reading fails when the field is absent
  kTlvReset = 1u << 1,     // set to the initial value before reading
};

// One row of a field table: the tag, the member of `Owner` it carries, and
// TlvFieldFlags.
template <class Owner, class Member>
struct TlvField {
  constexpr TlvField(std::uint8_t tag, Member Owner::*member, unsigned flags)
      : tag(tag), member(member), flags(flags) {}

  std::uint8_t tag;
  Member Owner::*member;
  unsigned flags;
};

// Whether the table's tags strictly ascend, as the forward-only reader needs.
template <class Table>
constexpr bool tlvTagsAscend(const Table& table) {
  return std::apply(
      [](const auto&... field) {
        int last = -1;
        bool ascending = true;
        ((ascending = ascending && field.tag > last, last = field.tag), ...);
        return ascending;
      },
      table);
}

template <class S>
void writeTlvFields(TlvOutputStream& os, const S& s) {
  static constexpr auto kTable = S::fields();
  static_assert(tlvTagsAscend(kTable), "TLV fields must be listed in ascending tag order");
  std::apply([&](const auto&... field) { (os.write(s.*field.member, field.tag), ...); }, kTable);
}

template <class S>
void readTlvFields(TlvInputStream& is, S& s) {
  static constexpr auto kTable = S::fields();
  static_assert(tlvTagsAscend(kTable), "TLV fields must be listed in ascending tag order");
  constexpr bool kAnyReset = std::apply(
      [](const auto&... field) { return (((field.flags & kTlvReset) != 0) || ...); }, kTable);
  if constexpr (kAnyReset) {
    const S initial{};
    auto reset = [&](const auto& field) {
      if (field.flags & kTlvReset) s.*field.member = initial.*field.member;
    };
    std::apply([&](const auto&... field) { (reset(field), ...); }, kTable);
  }
  auto read = [&](const auto& field) {
    is.read(s.*field.member, field.tag, (field.flags & kTlvRequired) != 0);
  };
  std::apply([&](const auto&... field) { (read(field), ...); }, kTable);
}

// TlvStructBase with writeTo and readFrom walking Self::fields().
template <class Self>
class TlvFieldStruct : public TlvStructBase {
 public:
  void writeTo(TlvOutputStream& os) const final {
    writeTlvFields(os, static_cast<const Self&>(*this));
  }
  void readFrom(TlvInputStream& is) final { readTlvFields(is, static_cast<Self&>(*this)); }
};

}  // namespace analyticstaf
