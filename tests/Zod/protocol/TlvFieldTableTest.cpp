// Every wire structure against its contract: each field survives a round
// trip, a missing required field is an error, a missing optional one reads
// as its initial value in a fresh structure, and reading resets exactly the
// fields the contract says it resets. The required and reset tags are listed
// here from the wire contract, not taken from the structures' tables.
#include <gtest/gtest.h>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Zod/protocol/RequestPacket.h"
#include "Zod/protocol/RequestPkg.h"
#include "Zod/protocol/ResponsePkg.h"
#include "Zod/protocol/TlvDecodeException.h"
#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/TlvOutputStream.h"
#include "Zod/protocol/ZodRecordStructs.h"

namespace zod {
namespace {

using analyticstaf::TlvDecodeException;
using analyticstaf::TlvInputStream;
using analyticstaf::TlvOutputStream;
using Bytes = std::vector<std::uint8_t>;

// Bit t of the mask stands for tag t, so tags({0, 1, 4}) gives 1 + 2 + 16 = 19. The mask has 32
// bits, so a tag must lie between 0 and 31.
constexpr std::uint32_t tags(std::initializer_list<int> list) {
  std::uint32_t mask = 0;
  for (int t : list) mask |= 1u << t;
  return mask;
}

// Both members are masks built by tags(). They may overlap, and a tag in neither one is optional
// and keeps whatever the target held when the wire lacks it.
struct Contract {
  std::uint32_t required;
  std::uint32_t reset;
};

// The fallback has both masks empty. A structure added to Structures without a specialization here
// is therefore checked as all optional and none reset, with no compile error as a reminder.
template <class S>
constexpr Contract kContract{};
template <>
constexpr Contract kContract<SummaryInfo>{tags({0, 1, 2, 3, 4}), 0};
template <>
constexpr Contract kContract<UserInfoPackage>{tags({0, 1, 2, 3}), 0};
template <>
constexpr Contract kContract<ExceptionUploadPackage>{tags({0}), 0};
template <>
constexpr Contract kContract<ZodSecurity>{tags({0, 1}), tags({0, 1})};
// Tags 3, 4 and 7 are reset without being required: when absent they go back to their initial
// value, even over a structure already in use.
template <>
constexpr Contract kContract<ZodStrategy>{tags({0, 1, 2}), tags({0, 1, 2, 3, 4, 7})};
// (1u << 24) - 1 sets bits 0 to 23, which makes tags 0 to 23 required.
template <>
constexpr Contract kContract<RequestPkg>{(1u << 24) - 1, 0};
template <>
constexpr Contract kContract<ResponsePkg>{tags({0, 1}), tags({0, 1, 2, 3, 4, 5, 6})};
template <>
constexpr Contract kContract<analyticstaf::RequestPacket>{tags({1, 4, 5, 6, 7}), 0};
// AppInfo, Attachment, AppSession and ExceptionUpload: all optional, none reset.

// A value unlike the initial one for every kind of field, in the widest
// form; a different `seed` gives different values (flags aside).
template <class S>
  requires requires { S::fields(); }
// Declared ahead of the bodies because the two call each other: a structure may hold a list of
// structures, and filling that list comes back to the structure overload.
void fill(S& s, int tag, int seed);
template <class S>
void fill(std::vector<S>& v, int tag, int seed);

// The seed plays no part, so seeds 0 and 1 give the same flag. It still differs from the initial
// value, which is what tells a kept flag from a reset one.
void fill(bool& v, int, int) { v = !v; }
template <std::integral T>
void fill(T& v, int tag, int seed) {
  // With tags below 32, the step of 32 per seed keeps every pair of tag and seed apart. A 32-bit
  // field with tag 3 gets 2147483644 for seed 0 and 2147483612 for seed 1.
  v = static_cast<T>(std::numeric_limits<T>::max() - tag - 32 * seed);
}
void fill(std::string& v, int tag, int seed) {
  // Odd tags get more than 255 characters, which forces the string form with a four-byte length,
  // while even tags stay in the one-byte form. Tag 3 with seed 0 gives 300 times 'd' and then "0".
  v = std::string(tag % 2 ? 300 : 3, static_cast<char>('a' + tag)) + std::to_string(seed);
}
void fill(std::vector<std::uint8_t>& v, int tag, int seed) {
  v = {1, static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(seed)};
}
// The empty string in the middle checks that an empty element neither vanishes nor shifts its
// neighbours.
void fill(std::vector<std::string>& v, int, int seed) { v = {"one", "", std::to_string(seed)}; }
void fill(std::map<std::string, std::string>& v, int tag, int seed) {
  v = {{"a", std::to_string(tag)}, {"b", std::to_string(seed)}};
}
template <class S>
  requires requires { S::fields(); }
// The structure's own tag is ignored: each field is filled by its own tag from the table, and only
// the seed is passed down to nested structures.
void fill(S& s, int, int seed) {
  std::apply([&](const auto&... f) { (fill(s.*f.member, f.tag, seed), ...); }, S::fields());
}
template <class S>
void fill(std::vector<S>& v, int tag, int seed) {
  v.resize(2);
  for (auto& e : v) fill(e, tag, seed);
}

template <class S>
S filledWith(int seed) {
  S s;
  fill(s, 0, seed);
  return s;
}

// Values are compared through their encoding, so the structures need no operator==. The tag is
// fixed at 0, which leaves the value as the only thing that can differ.
template <class T>
Bytes encodeValue(const T& v) {
  TlvOutputStream os;
  os.write(v, 0);
  return os.bytes();
}

template <class S>
Bytes encode(const S& s) {
  TlvOutputStream os;
  s.writeTo(os);
  return os.bytes();
}

// The structure's fields whose tags are not in `leftOut`.
template <class S>
Bytes encodeWithout(const S& s, std::uint32_t leftOut) {
  // This goes through the field table and not through writeTo, since writeTo offers no way to drop
  // a field. The void() arm gives the conditional the same type as the write.
  TlvOutputStream os;
  std::apply(
      [&](const auto&... f) {
        ((leftOut & (1u << f.tag) ? void() : os.write(s.*f.member, f.tag)), ...);
      },
      S::fields());
  return os.bytes();
}

template <class S>
void decode(const Bytes& bytes, S& s) {
  // The bytes hold the bare fields with no begin and end heads around them, just as encode() gets
  // them from writeTo.
  TlvInputStream is(bytes.data(), bytes.size());
  s.readFrom(is);
}

// Calls check(tag, encodedValueIn(a), encodedValueIn(b)) for every field.
template <class S, class Check>
void eachField(const S& a, const S& b, Check check) {
  std::apply(
      [&](const auto&... f) {
        (check(f.tag, encodeValue(a.*f.member), encodeValue(b.*f.member)), ...);
      },
      S::fields());
}

template <class S>
std::uint32_t allTags() {
  // The trailing 0u lets the fold work for an empty field list too.
  return std::apply([](const auto&... f) { return ((1u << f.tag) | ... | 0u); }, S::fields());
}

template <class S>
class TlvFieldTableTest : public ::testing::Test {};

using Structures = ::testing::Types<SummaryInfo, UserInfoPackage, AppInfo, Attachment, AppSession,
                                    ExceptionUpload, ExceptionUploadPackage, ZodSecurity, ZodStrategy,
                                    RequestPkg, ResponsePkg, analyticstaf::RequestPacket>;
TYPED_TEST_SUITE(TlvFieldTableTest, Structures);

TYPED_TEST(TlvFieldTableTest, EveryFieldSurvivesARoundTrip) {
  using S = TypeParam;
  const S initial{};
  const S filled = filledWith<S>(0);
  // Every field holds something the initial structure does not.
  eachField(filled, initial, [](int tag, const Bytes& a, const Bytes& b) {
    EXPECT_NE(a, b) << "tag " << tag;
  });
  const Bytes bytes = encode(filled);
  S back;
  decode(bytes, back);
  eachField(back, filled, [](int tag, const Bytes& a, const Bytes& b) {
    EXPECT_EQ(a, b) << "tag " << tag;
  });
  // Encoding the decoded structure again must give the same bytes, so nothing is lost or reordered
  // between readFrom and writeTo.
  EXPECT_EQ(encode(back), bytes);
}

TYPED_TEST(TlvFieldTableTest, EachMissingFieldIsAnErrorOrReadsAsInitial) {
  using S = TypeParam;
  const S initial{};
  const S filled = filledWith<S>(0);
  const std::uint32_t required = kContract<S>.required;
  // A required tag that the structure does not have would be passed over by the loop below and
  // never tested, so it has to fail here.
  EXPECT_EQ(required & ~allTags<S>(), 0u);
  for (int missing = 0; missing < 32; ++missing) {
    if (!(allTags<S>() & (1u << missing))) continue;
    SCOPED_TRACE("missing tag " + std::to_string(missing));
    const Bytes bytes = encodeWithout(filled, 1u << missing);
    // A new structure for each tag, since an optional field left over from the round before would
    // hide a missing initial value.
    S back;
    if (required & (1u << missing)) {
      try {
        decode(bytes, back);
        ADD_FAILURE() << "no error";
      } catch (const TlvDecodeException& e) {
        // Only part of the text is searched for, because the readers do not all end this message
        // in the same way.
        EXPECT_NE(std::string(e.what()).find("require field not exist, tag: " + std::to_string(missing)),
                  std::string::npos)
            << e.what();
      }
      continue;
    }
    decode(bytes, back);
    std::apply(
        [&](const auto&... f) {
          // The fold needs one expression per field, and the EXPECT macros are statements, hence
          // the lambda. With tag 3 missing, field 3 is compared with the initial structure and all
          // others with the filled one.
          auto check = [&](const auto& field) {
            const S& expected = field.tag == missing ? initial : filled;
            EXPECT_EQ(encodeValue(back.*field.member), encodeValue(expected.*field.member))
                << "tag " << int{field.tag};
          };
          (check(f), ...);
        },
        S::fields());
  }
}

TYPED_TEST(TlvFieldTableTest, ReadingResetsExactlyTheContractsFields) {
  using S = TypeParam;
  const S initial{};
  const S filled = filledWith<S>(0);
  // Only the required fields on the wire, read over a structure holding
  // other values everywhere.
  const Bytes bytes = encodeWithout(filled, allTags<S>() & ~kContract<S>.required);
  // Seed 1 makes the old values differ from those on the wire, flags aside. For a 32-bit field
  // with tag 2, 2147483645 means it was read and 2147483613 means it was left alone.
  S target = filledWith<S>(1);
  const S before = target;
  decode(bytes, target);
  const std::uint32_t required = kContract<S>.required;
  const std::uint32_t reset = kContract<S>.reset;
  std::apply(
      [&](const auto&... f) {
        auto check = [&](const auto& field) {
          const std::uint32_t bit = 1u << field.tag;
          const Bytes got = encodeValue(target.*field.member);
          SCOPED_TRACE("tag " + std::to_string(field.tag));
          // Required comes first because a tag can be in both masks, as in ZodSecurity. Such a
          // field is on the wire, so the value read replaces the reset one and the reset cannot be
          // seen.
          if (required & bit) {
            EXPECT_EQ(got, encodeValue(filled.*field.member));
          } else if (reset & bit) {
            EXPECT_EQ(got, encodeValue(initial.*field.member));
          } else {
            EXPECT_EQ(got, encodeValue(before.*field.member));
          }
        };
        (check(f), ...);
      },
      S::fields());
}

}  // namespace
}  // namespace zod
