/*
 * Tests the keyed archiver, which turns a Value into a binary property list and back without
 * losing its kind. The root names the archiver and the version, and "$top" holds the value as a
 * tagged array: first the name of its kind, then its payload, with containers nesting further
 * tagged arrays. A golden file pins the exact bytes in both directions, and round trips cover the
 * limits of each number kind. The rest feeds in values that cannot be archived and bytes that are
 * malformed or damaged, and expects an error instead of a wrong value.
 */
#include "platform/foundation/KeyedArchiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

using Kind = Value::Kind;

const std::string kGoldenPath = std::string(BRENOXA_TEST_DATA_DIR) + "/archive-golden.bin";

// Same kinds and same values all the way down (operator== lets Int32 equal
// Int64; here they must not). Floating values compare bit for bit.
::testing::AssertionResult identical(const Value& a, const Value& b, const std::string& at = "$") {
  // Kinds come first: the comparisons below read both sides with the getter of a's kind.
  if (a.kind() != b.kind()) {
    return ::testing::AssertionFailure() << at << ": kind " << Value::kindName(a.kind())
                                         << " vs " << Value::kindName(b.kind());
  }
  switch (a.kind()) {
    case Kind::Float: {
      float x = a.floatValue(), y = b.floatValue();
      // Comparing bytes tells -0.0 from 0.0, which == calls equal, and accepts two NaNs with the
      // same bits, which == calls different.
      if (std::memcmp(&x, &y, sizeof x) != 0) {
        return ::testing::AssertionFailure() << at << ": " << x << " vs " << y;
      }
      return ::testing::AssertionSuccess();
    }
    case Kind::Double: {
      double x = a.doubleValue(), y = b.doubleValue();
      if (std::memcmp(&x, &y, sizeof x) != 0) {
        return ::testing::AssertionFailure() << at << ": " << x << " vs " << y;
      }
      return ::testing::AssertionSuccess();
    }
    case Kind::Array:
      // Equal counts are needed before the loop, which uses a's indexes on b.
      if (a.count() != b.count()) return ::testing::AssertionFailure() << at << ": count";
      for (std::size_t i = 0; i < a.count(); ++i) {
        // The path grows on the way down, so a failure names the exact spot, such as
        // "$.nested.list[0]".
        auto r = identical(a.at(i), b.at(i), at + "[" + std::to_string(i) + "]");
        if (!r) return r;
      }
      return ::testing::AssertionSuccess();
    case Kind::Dictionary:
      // Keys are compared as ordered lists, so the same entries in another order count as a
      // difference.
      if (a.keys() != b.keys()) return ::testing::AssertionFailure() << at << ": keys";
      for (const auto& k : a.keys()) {
        auto r = identical(a.get(k), b.get(k), at + "." + k);
        if (!r) return r;
      }
      return ::testing::AssertionSuccess();
    // The kinds are known to match here, so == can no longer take an Int32 for an Int64.
    default:
      if (!(a == b)) {
        return ::testing::AssertionFailure() << at << ": " << a.description() << " vs "
                                             << b.description();
      }
      return ::testing::AssertionSuccess();
  }
}

// Every kind an archive holds, frozen in the golden file.
Value goldenValue() {
  // The small entries matter as much as the large ones: 7 fits every integer kind, so only its tag
  // can bring it back as Int64 or UInt64. "bytesInText" needs its explicit length of 4 because of
  // the zero byte inside, and its 0xFF byte makes it invalid UTF-8. A change to an entry or to the
  // order of entries changes the bytes, and the golden file then has to be written again.
  return Value::dictionary({
      {"nils", Value::array({Value(), Value::null(), Value()})},
      {"bool", true},
      {"int32", std::int32_t{-7}},
      {"int64", std::int64_t{-5000000000}},
      {"int64small", std::int64_t{7}},
      {"uint64", std::numeric_limits<std::uint64_t>::max()},
      {"uint64small", std::uint64_t{7}},
      {"float", 1.5f},
      {"double", 0.1},
      {"doubleWhole", 7.0},
      {"string", "Gr\xC3\xBC\xC3\x9F" "e, \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80"},
      {"bytesInText", std::string("a\0b\xff", 4)},
      {"data", Value(Data{0x00, 0xFF, 0x10})},
      {"date", Value(Date{1700000000.25})},
      {"nested", Value::dictionary({{"list", Value::array({std::int32_t{1}, Value::array(),
                                                             Value::dictionary()})},
                                    {"null", Value::null()}})},
  });
}

// Writes the golden file from goldenValue(). Run once, by hand, when the
// layout changes (with a new $version):
//   BRENOXA_REGENERATE_GOLDEN=1 ctest -R ArchiveGolden.Regenerate
TEST(ArchiveGolden, Regenerate) {
  const char* flag = std::getenv("BRENOXA_REGENERATE_GOLDEN");
  // Skipped unless asked for, since a normal run that rewrote the file would make the comparison
  // below agree with anything.
  if (!flag || std::string(flag) != "1") GTEST_SKIP() << "set BRENOXA_REGENERATE_GOLDEN=1";
  ErrorPtr error;
  Data bytes = KeyedArchiver::archive(goldenValue(), &error);
  // Stops before the write, so a failed archive cannot overwrite the golden file.
  ASSERT_EQ(error, nullptr);
  testing::writeFile(kGoldenPath, std::string(bytes.begin(), bytes.end()));
}

TEST(ArchiveGolden, ArchivingGivesTheGoldenBytes) {
  const std::string golden = testing::readFile(kGoldenPath);
  // Stops here with the path in the message, rather than comparing against an empty reference.
  ASSERT_FALSE(golden.empty()) << kGoldenPath;
  ErrorPtr error;
  Data bytes = KeyedArchiver::archive(goldenValue(), &error);
  ASSERT_EQ(error, nullptr);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), golden);
}

TEST(ArchiveGolden, UnarchivingTheGoldenBytesGivesTheValue) {
  const std::string golden = testing::readFile(kGoldenPath);
  ASSERT_FALSE(golden.empty()) << kGoldenPath;
  ErrorPtr error;
  Value v = KeyedArchiver::unarchive(Data(golden.begin(), golden.end()), &error);
  ASSERT_EQ(error, nullptr);
  // Uses identical() rather than ==, so an integer that came back with another width is caught.
  EXPECT_TRUE(identical(v, goldenValue()));
  // The layout is a binary plist with our root keys, readable as such.
  Value root = PropertyList::read(Data(golden.begin(), golden.end()));
  EXPECT_EQ(root.keys(), (std::vector<std::string>{"$archiver", "$version", "$top"}));
  EXPECT_EQ(root.get("$archiver").string(), "PFKeyedArchiver");
  // The first item of a tagged array is its tag; the golden value is a dictionary.
  EXPECT_EQ(root.get("$top").at(0).string(), "dict");
}

TEST(Archive, AnyValueRoundTripsWithItsKind) {
  // Values at the edges of their kinds. 1 << 63 is one more than the largest signed 64-bit
  // integer, so it must stay unsigned, and the smallest subnormals would become zero if precision
  // were lost. The last dictionary has keys out of alphabetical order, one with a zero byte, one
  // that is not UTF-8 and an empty one.
  const Value cases[] = {
      Value(),
      Value::null(),
      Value(false),
      Value(std::numeric_limits<std::int32_t>::min()),
      Value(std::numeric_limits<std::int32_t>::max()),
      Value(std::numeric_limits<std::int64_t>::min()),
      Value(std::uint64_t{1} << 63),
      Value(std::uint64_t{0}),
      Value(-0.0f),
      Value(std::numeric_limits<float>::max()),
      Value(std::numeric_limits<float>::denorm_min()),
      Value(std::numeric_limits<float>::infinity()),
      Value(-0.0),
      Value(std::nan("")),
      Value(-std::numeric_limits<double>::infinity()),
      Value(std::numeric_limits<double>::denorm_min()),
      Value(""),
      Value(std::string("\0", 1)),
      Value("\xED\xA0\x80"),  // an encoded surrogate: not UTF-8, kept as bytes
      Value(Data{}),
      Value(Date{-1e10 - 0.5}),
      Value(Date{Date::kReferenceDateOffset - 0.125}),
      Value::array({Value(), Value(), Value::null()}),
      Value::array(),
      Value::dictionary(),
      Value::dictionary({{"z", 1}, {"a", 2}, {std::string("k\0ey", 4), 3}, {"\xff", 4}, {"", 5}}),
  };
  for (const auto& in : cases) {
    SCOPED_TRACE(in.description());
    ErrorPtr error;
    Data bytes = KeyedArchiver::archive(in, &error);
    ASSERT_EQ(error, nullptr);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
    Value out = KeyedArchiver::unarchive(bytes, &error);
    ASSERT_EQ(error, nullptr);
    // A NaN only has to come back as a Double that is a NaN; its exact bits are not required, so
    // identical() would ask too much.
    if (in.kind() == Kind::Double && std::isnan(in.doubleValue())) {
      EXPECT_EQ(out.kind(), Kind::Double);
      EXPECT_TRUE(std::isnan(out.doubleValue()));
    } else {
      EXPECT_TRUE(identical(out, in));
    }
  }
}

TEST(Archive, UnarchivedContainersAreMutable) {
  Value out = KeyedArchiver::unarchive(
      KeyedArchiver::archive(Value::dictionary({{"list", Value::array({1})}})));
  // get() hands out the container itself, not a copy, so the push is visible through out.
  out.get("list").push(Value(2));
  out.set("k", Value("v"));
  EXPECT_EQ(out.get("list").count(), 2u);
  EXPECT_EQ(out.get("k").string(), "v");
}

// n arrays, each inside the one before.
Value nestedArrays(std::size_t n) {
  // The root stays at the outermost array while cur moves to the innermost. Handles share their
  // container, so pushing into cur also deepens root. For n = 3 the result is [[[]]]; 0 and 1 both
  // give a single empty array.
  Value root = Value::array();
  Value cur = root;
  for (std::size_t i = 1; i < n; ++i) {
    Value next = Value::array();
    cur.push(next);
    cur = next;
  }
  return root;
}

TEST(Archive, DeepestArchivableValueReadsBack) {
  // The root dictionary and $top take two of the property list's levels.
  const Value deepest = nestedArrays(PropertyList::kMaxDepth - 1);
  ErrorPtr error;
  Value back = KeyedArchiver::unarchive(KeyedArchiver::archive(deepest, &error), &error);
  EXPECT_EQ(error, nullptr);
  // With one more array the value is refused, as the "too deep" case of the next test shows, so
  // the two tests pin the limit from both sides.
  EXPECT_EQ(back, deepest);
}

TEST(Archive, UnarchivableValuesAreErrors) {
  Value cyclic = Value::dictionary();
  // A dictionary that contains itself has no end to walk to, so archiving has to stop with an
  // error instead of recursing forever.
  cyclic.set("self", cyclic);
  const Value tooDeep = nestedArrays(PropertyList::kMaxDepth);
  struct Case {
    const char* name;
    Value v;
  };
  const Case cases[] = {
      {"object", Value(std::make_shared<Object>())},
      {"object inside", Value::array({1, Value(std::make_shared<Object>())})},
      {"cycle", cyclic},
      {"too deep", tooDeep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorPtr error;
    // A failed archive gives no bytes at all, not the part written before the bad value.
    EXPECT_TRUE(KeyedArchiver::archive(c.v, &error).empty());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), KeyedArchiver::kWriteErrorCode);
  }
  // Cuts the loop, since a container that holds itself would otherwise keep itself alive after the
  // test.
  cyclic.remove("self");
}

TEST(Archive, SharedContainerIsStoredAtEachPlace) {
  Value shared = Value::array({1});
  Value out = KeyedArchiver::unarchive(KeyedArchiver::archive(Value::array({shared, shared})));
  // The archive keeps no identity: the one array is written out twice and read back as two equal
  // arrays.
  EXPECT_EQ(out, Value::array({Value::array({1}), Value::array({1})}));
}

Data plistBytes(const Value& root, PlistFormat format = PlistFormat::Binary) {
  Data d = PropertyList::write(root, format);
  // If writing failed, the empty result would itself be refused by unarchive, and a malformed case
  // would pass for the wrong reason.
  EXPECT_FALSE(d.empty());
  return d;
}

// Wraps the given top in a correct root, so that a refusal can only be due to what is under
// "$top".
Data archiveWithTop(const Value& top) {
  return plistBytes(Value::dictionary(
      {{"$archiver", "PFKeyedArchiver"}, {"$version", 1}, {"$top", top}}));
}

TEST(Archive, MalformedInputIsAnError) {
  // A valid payload for the cases whose fault lies in the root.
  const Value goodTop = Value::array({"int32", 1});
  struct Case {
    const char* name;
    Data bytes;
  };
  // Each case breaks one rule. Payloads must have the right type and also fit their tag exactly: 1
  // << 40 is beyond an int32, and 0.1 as a double has more digits than a float holds, while a
  // value like 1.5 would fit. Tags with a payload take exactly one, "nil" takes none, and a
  // dictionary alternates text keys with tagged values, which may be null but not nil.
  const Case cases[] = {
      {"empty", {}},
      {"garbage", Data{'n', 'o', 'p', 'e'}},
      {"root not a dictionary", plistBytes(Value::array({1}))},
      {"wrong archiver", plistBytes(Value::dictionary(
                             {{"$archiver", "NSKeyedArchiver"}, {"$version", 1}, {"$top", goodTop}}))},
      {"no archiver", plistBytes(Value::dictionary({{"$version", 1}, {"$top", goodTop}}))},
      {"wrong version", plistBytes(Value::dictionary(
                            {{"$archiver", "PFKeyedArchiver"}, {"$version", 2}, {"$top", goodTop}}))},
      {"version as text", plistBytes(Value::dictionary(
                              {{"$archiver", "PFKeyedArchiver"}, {"$version", "1"}, {"$top", goodTop}}))},
      {"missing top", plistBytes(Value::dictionary({{"$archiver", "PFKeyedArchiver"}, {"$version", 1}}))},
      {"xml form", plistBytes(Value::dictionary(
                       {{"$archiver", "PFKeyedArchiver"}, {"$version", 1}, {"$top", goodTop}}),
                              PlistFormat::Xml)},
      {"top not an array", archiveWithTop(Value(1))},
      {"empty tag array", archiveWithTop(Value::array())},
      {"tag not text", archiveWithTop(Value::array({1, 1}))},
      {"unknown tag", archiveWithTop(Value::array({"int128", 1}))},
      {"missing payload", archiveWithTop(Value::array({"int64"}))},
      {"extra payload", archiveWithTop(Value::array({"int64", 1, 2}))},
      {"nil with payload", archiveWithTop(Value::array({"nil", 1}))},
      {"int32 out of range", archiveWithTop(Value::array({"int32", std::int64_t{1} << 40}))},
      {"int64 as text", archiveWithTop(Value::array({"int64", "1"}))},
      {"int64 beyond range", archiveWithTop(Value::array(
                                 {"int64", std::numeric_limits<std::uint64_t>::max()}))},
      {"negative uint64", archiveWithTop(Value::array({"uint64", -1}))},
      {"float too precise", archiveWithTop(Value::array({"float", 0.1}))},
      {"float out of range", archiveWithTop(Value::array({"float", 1e300}))},
      {"double as integer", archiveWithTop(Value::array({"double", 1}))},
      {"bool as integer", archiveWithTop(Value::array({"bool", 1}))},
      {"string as number", archiveWithTop(Value::array({"string", 1}))},
      {"data as text", archiveWithTop(Value::array({"data", "x"}))},
      {"date as text", archiveWithTop(Value::array({"date", "today"}))},
      {"bad array item", archiveWithTop(Value::array({"array", Value::array({"int32", 1}), 5}))},
      {"dict key without value", archiveWithTop(Value::array({"dict", "k"}))},
      {"dict key not text", archiveWithTop(Value::array({"dict", 1, Value::array({"null"})}))},
      {"dict holding nil", archiveWithTop(Value::array({"dict", "k", Value::array({"nil"})}))},
      {"bad nested value", archiveWithTop(Value::array(
                               {"dict", "k", Value::array({"array", Value::array({"?"})})}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new error for each case, so one left by an earlier case cannot satisfy the checks.
    ErrorPtr error;
    Value v = KeyedArchiver::unarchive(c.bytes, &error);
    EXPECT_TRUE(v.isNil());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), KeyedArchiver::kReadErrorCode);
    EXPECT_FALSE(error->userInfo().get("NSDebugDescription").string().empty());
  }
  // The well-formed version of those cases reads.
  ErrorPtr error;
  // Shows that the root cases above failed through their own fault and not through goodTop. The
  // result must also be an Int32, as its tag says.
  EXPECT_TRUE(identical(KeyedArchiver::unarchive(archiveWithTop(goodTop), &error), Value(1)));
  EXPECT_EQ(error, nullptr);
}

TEST(Archive, DamagedGoldenBytesNeverCrash) {
  const std::string golden = testing::readFile(kGoldenPath);
  ASSERT_FALSE(golden.empty());
  const Data good(golden.begin(), golden.end());
  // Tries each shorter length, from no bytes to all but the last. A binary property list is read
  // from a trailer at its end, so a file cut anywhere has lost what is needed to find its objects.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    ErrorPtr error;
    // Iterator offsets are signed, hence the cast.
    KeyedArchiver::unarchive(Data(good.begin(), good.begin() + static_cast<long>(cut)), &error);
    EXPECT_NE(error, nullptr) << cut;
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    // Starts from the good bytes each time, so exactly one byte is wrong.
    Data bad = good;
    // Flipping all eight bits changes the byte whatever its value: 0x00 becomes 0xFF and 0x0F
    // becomes 0xF0.
    bad[i] ^= 0xFF;
    ErrorPtr error;
    Value v = KeyedArchiver::unarchive(bad, &error);
    // A flipped payload byte may still read; what reads must archive again.
    if (!error) {
      // A separate error for the second step, so a value that was read but cannot be written again
      // is reported with the position of the flipped byte.
      ErrorPtr again;
      KeyedArchiver::archive(v, &again);
      EXPECT_EQ(again, nullptr) << i;
    }
  }
}

}  // namespace
}  // namespace pf
