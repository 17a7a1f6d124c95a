// The TLV streams: exact bytes for each value kind, the reader's rules for
// missing, mismatched and unknown fields, and hostile input.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/TlvOutputStream.h"
#include "tests/Zod/ZodTestBytes.h"

namespace analyticstaf {
namespace {

using Bytes = std::vector<std::uint8_t>;
using zod::testing::bytes;
using zod::testing::concat;
using zod::testing::hex;
using zod::testing::toHex;

// The result is the complete field, its head included, so the expected bytes in the tests start
// with tag and type.
template <class T>
Bytes encode(const T& v, std::uint8_t tag) {
  TlvOutputStream os;
  os.write(v, tag);
  return os.bytes();
}

// The message of the TlvDecodeException that `f` throws ("" when none).
template <class F>
std::string thrown(F f) {
  try {
    f();
  } catch (const TlvDecodeException& e) {
    return e.what();
  }
  return "";
}

TEST(TlvWriterTest, IntegersTakeTheSmallestType) {
  struct Case {
    std::int64_t value;
    std::uint8_t tag;
    const char* expected;
  };
  // The high half of the first byte is the tag and the low half the type: 3C is tag 3 with type
  // 12, a zero that has no payload. 630 is 0x0276, so under tag 6 it becomes 61 02 76, type 1 with
  // two bytes, highest first. From tag 15 on, the high half is F and the tag follows in a byte of
  // its own. The values sit on both sides of each width limit, such as 127 and 128.
  const Case cases[] = {
      {0, 3, "3C"},
      {1, 0, "00 01"},
      {127, 0, "00 7F"},
      {-128, 0, "00 80"},
      {128, 0, "01 00 80"},
      {-129, 0, "01 FF 7F"},
      {32767, 0, "01 7F FF"},
      {32768, 0, "02 00 00 80 00"},
      {-32769, 0, "02 FF FF 7F FF"},
      {2147483647, 0, "02 7F FF FF FF"},
      {2147483648LL, 0, "03 00 00 00 00 80 00 00 00"},
      {-2147483649LL, 0, "03 FF FF FF FF 7F FF FF FF"},
      {5, 14, "E0 05"},
      {5, 15, "F0 0F 05"},
      {0, 255, "FC FF"},
      {630, 6, "61 02 76"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(toHex(encode(c.value, c.tag)), toHex(hex(c.expected)));
    // The 32-bit overload must give the same bytes as the 64-bit one. Values outside its range are
    // left out because the cast would change them.
    if (c.value >= INT32_MIN && c.value <= INT32_MAX) {
      EXPECT_EQ(encode(static_cast<std::int32_t>(c.value), c.tag), hex(c.expected));
    }
  }
  EXPECT_EQ(encode(std::int8_t{0}, 3), hex("3C"));
  EXPECT_EQ(encode(std::int16_t{0}, 3), hex("3C"));
  EXPECT_EQ(encode(true, 1), hex("10 01"));
  EXPECT_EQ(encode(false, 1), hex("1C"));
}

TEST(TlvWriterTest, StringsBytesMapsListsAndStructs) {
  EXPECT_EQ(encode(std::string(), 2), hex("26 00"));
  // 255 is the longest string whose length fits in one byte (type 6). One character more switches
  // to type 7 with a four-byte length, 00 00 01 00.
  EXPECT_EQ(encode(std::string(255, 'a'), 0), concat({hex("06 FF"), Bytes(255, 'a')}));
  EXPECT_EQ(encode(std::string(256, 'a'), 0), concat({hex("07 00 00 01 00"), Bytes(256, 'a')}));
  EXPECT_EQ(encode(std::string("x"), 15), hex("F6 0F 01 78"));

  // After the head 0D comes a second head, 00, for the element type, and then the length written
  // as an ordinary integer field. That is why length zero is the single byte 0C, while length
  // three is 00 03.
  EXPECT_EQ(encode(Bytes{}, 0), hex("0D 00 0C"));
  EXPECT_EQ(encode(Bytes{1, 2, 3}, 7), hex("7D 00 00 03 01 02 03"));

  EXPECT_EQ(encode(std::map<std::string, std::string>{}, 9), hex("98 0C"));
  // Keys in ascending order whatever the insertion order.
  std::map<std::string, std::string> m{{"b", "2"}, {"a", "1"}};
  // The count is an integer field, 00 02. Each key is then written under tag 0 (06 01 61) and each
  // value under tag 1 (16 01 31).
  EXPECT_EQ(encode(m, 0), hex("08 00 02  06 01 61 16 01 31  06 01 62 16 01 32"));
  // The key 630 takes the two-byte form 01 02 76 like any other integer. The value's head 1D is
  // tag 1 with type 13, followed by element type, length and the byte 9.
  EXPECT_EQ(encode(std::map<std::int32_t, Bytes>{{630, {9}}}, 0),
            hex("08 00 01  01 02 76  1D 00 00 01 09"));

  EXPECT_EQ(encode(std::vector<std::string>{"x"}, 1), hex("19 00 01 06 01 78"));
  EXPECT_EQ(encode(std::vector<std::string>{}, 1), hex("19 0C"));
}

// A small structure, and a later version of it with more fields.
struct Point : TlvStructBase {
  std::int32_t x = 0;
  std::string name;
  std::string className() const override { return "test.Point"; }
  void writeTo(TlvOutputStream& os) const override {
    os.write(x, 0);
    os.write(name, 1);
  }
  // x is required and name is not. Hand-written inputs below must therefore give each Point they
  // read an x, if only as 0C, but may leave the name out.
  void readFrom(TlvInputStream& is) override {
    is.read(x, 0, true);
    is.read(name, 1, false);
  }
};

// Only writing is extended. readFrom is still Point's, so the added tags 2, 3 and 20 are unknown
// to the reader.
struct PointV2 : Point {
  Point inner;
  std::map<std::string, std::string> extra;
  void writeTo(TlvOutputStream& os) const override {
    Point::writeTo(os);
    os.write(inner, 2);
    os.write(extra, 3);
    // This covers two wide forms at once: tag 20 needs the two-byte head, and 2^40 does not fit in
    // 32 bits and so takes eight bytes.
    os.write(std::int64_t{1} << 40, 20);
  }
};

TEST(TlvWriterTest, StructHasBeginAndEndHeads) {
  Point p;
  p.x = 1;
  p.name = "a";
  // 0A opens the struct and 0B closes it, with the fields between them under their own tags.
  EXPECT_EQ(encode(p, 0), hex("0A 00 01 16 01 61 0B"));
  // Default values are written too, x as 0C and the empty name as 16 00. The end head is 0B with
  // tag 0 even though the struct itself has tag 3.
  EXPECT_EQ(encode(Point{}, 3), hex("3A 0C 16 00 0B"));
}

TEST(TlvWriterTest, BufferGrowsToTwiceWhatIsNeeded) {
  BufferWriter w;
  w.reserve(10);
  // The argument is the total size needed, not the extra room. Ten gives 20, and 20 still fits.
  // With ten bytes written, 21 gives 42 and not 62, and the bytes already there must survive the
  // move to the larger buffer.
  EXPECT_EQ(w.capacity(), 20u);
  w.reserve(20);
  EXPECT_EQ(w.capacity(), 20u);
  w.writeBuf("0123456789", 10);
  w.reserve(21);
  EXPECT_EQ(w.capacity(), 42u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.getBuffer()), w.getLength()), "0123456789");
}

TEST(TlvReaderTest, ValuesComeBackInEveryWideningWidth) {
  for (std::int64_t v : {0LL, 1LL, -1LL, 127LL, -128LL, 128LL, -129LL, 32768LL, -32769LL,
                         2147483647LL, 2147483648LL, -2147483649LL}) {
    SCOPED_TRACE(v);
    // Each value is written in its smallest form and read into 64 bits, so the reader has to
    // extend the sign: -129 arrives as FF 7F and must not come back as 65407.
    const Bytes b = encode(v, 4);
    TlvInputStream is(b.data(), b.size());
    std::int64_t back = 99;
    is.read(back, 4, true);
    EXPECT_EQ(back, v);
  }
  // Zero reads as 0 into every width.
  const Bytes zero = hex("3C");
  // All targets start with something other than zero, so a read that does nothing shows up below.
  std::int8_t c = 9;
  std::int16_t s = 9;
  std::int32_t i = 9;
  std::int64_t l = 9;
  bool flag = true;
  // Reading moves the stream past the field, so every width gets a stream of its own over the same
  // byte.
  TlvInputStream(zero.data(), zero.size()).read(c, 3, true);
  TlvInputStream(zero.data(), zero.size()).read(s, 3, true);
  TlvInputStream(zero.data(), zero.size()).read(i, 3, true);
  TlvInputStream(zero.data(), zero.size()).read(l, 3, true);
  TlvInputStream(zero.data(), zero.size()).read(flag, 3, true);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(l, 0);
  EXPECT_FALSE(flag);
}

TEST(TlvReaderTest, TypeMismatchThrowsEvenForOptionalFields) {
  struct Case {
    const char* input;
    std::function<void(TlvInputStream&)> read;
    const char* message;
  };
  // Passing false excuses only a field that is absent; one that is there with the wrong type still
  // throws. The first three inputs are each one step too wide for their target, for instance a
  // two-byte integer read as a char. 5C shows that the payload-free zero does not stand for an
  // empty string, and 0D 06 0C has a valid outer type but a wrong element type, so its message
  // names both.
  const Case cases[] = {
      {"01 00 80", [](TlvInputStream& is) { std::int8_t v; is.read(v, 0, false); },
       "read 'Char' type mismatch, tag: 0, get type: 1."},
      {"02 00 01 00 00", [](TlvInputStream& is) { std::int16_t v; is.read(v, 0, false); },
       "read 'Short' type mismatch, tag: 0, get type: 2."},
      {"03 00 00 00 01 00 00 00 00", [](TlvInputStream& is) { std::int32_t v; is.read(v, 0, false); },
       "read 'Int32' type mismatch, tag: 0, get type: 3."},
      {"06 01 61", [](TlvInputStream& is) { std::int64_t v; is.read(v, 0, false); },
       "read 'Int64' type mismatch, tag: 0, get type: 6."},
      {"5C", [](TlvInputStream& is) { std::string v; is.read(v, 5, false); },
       "read 'string' type mismatch, tag: 5, get type: 12."},
      {"06 00", [](TlvInputStream& is) { std::map<std::string, std::string> v; is.read(v, 0, false); },
       "read 'map' type mismatch, tag: 0, get type: 6."},
      {"06 00", [](TlvInputStream& is) { Bytes v; is.read(v, 0, false); },
       "type mismatch, tag: 0, type: 6"},
      {"0D 06 0C", [](TlvInputStream& is) { Bytes v; is.read(v, 0, false); },
       "type mismatch, tag: 0, type: 13, 6"},
      {"08 0C", [](TlvInputStream& is) { Point v; is.read(v, 0, false); },
       "read 'struct' type mismatch, tag: 0, get type: 8."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Bytes b = hex(c.input);
    TlvInputStream is(b.data(), b.size());
    EXPECT_EQ(thrown([&] { c.read(is); }), c.message);
  }
}

TEST(TlvReaderTest, MissingFields) {
  // Required: the char reader's text ends with a full stop, the others do not.
  const Bytes b = hex("00 01 16 01 61");  // tags 0 and 1
  {
    TlvInputStream is(b.data(), b.size());
    std::int8_t c;
    EXPECT_EQ(thrown([&] { is.read(c, 5, true); }), "require field not exist, tag: 5.");
  }
  {
    TlvInputStream is(b.data(), b.size());
    std::string s;
    EXPECT_EQ(thrown([&] { is.read(s, 5, true); }), "require field not exist, tag: 5");
  }
  // Optional and missing at the end: untouched, with the warning line.
  TlvInputStream is(b.data(), b.size());
  std::int8_t first = 0;
  std::string second, third = "kept";
  is.read(first, 0, true);
  is.read(second, 1, true);
  ::testing::internal::CaptureStdout();
  // The two reads above used up all five bytes, so the search for tag 2 runs off the end. The
  // reader turns that exception into a printed warning and reports the field as absent. The 5 in
  // the text is the size of the buffer.
  is.read(third, 2, false);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(third, "kept");
  EXPECT_EQ(out, "WARN: skipToTag '2' occur a TlvDecodeException[buffer overflow when peekBuf "
                 "with offset, over 5.]. \n");
  // A field with a higher tag means absent too, and stays readable.
  TlvInputStream is2(b.data(), b.size());
  std::int32_t skipped = 7;
  is2.read(skipped, 0, false);
  EXPECT_EQ(skipped, 1);
  std::string s2;
  is2.read(s2, 1, true);
  EXPECT_EQ(s2, "a");
}

TEST(TlvReaderTest, UnknownFieldsAreSkippedInsideAndAfterStructs) {
  // Read as a Point, this leaves a nested struct, a map and an eight-byte integer behind the name.
  // The reader must skip all three and the end head, or the field "after" would not be found.
  PointV2 v2;
  v2.x = 300;
  v2.name = "p";
  v2.inner.x = -5;
  v2.extra = {{"k", "v"}};
  TlvOutputStream os;
  os.write(v2, 0);
  os.write(std::string("after"), 1);
  // Unknown kinds in between: a float and a double are only ever skipped.
  os.writeHead(kTlvFloat, 2);
  // The length is passed explicitly because the payload contains zero bytes, which would end a C
  // string early.
  os.buffer().writeBuf("\x3F\x80\x00\x00", 4);
  os.writeHead(kTlvDouble, 3);
  os.buffer().writeBuf("\x00\x00\x00\x00\x00\x00\x00\x00", 8);
  os.write(std::int32_t{42}, 4);
  const Bytes b = os.bytes();

  TlvInputStream is(b.data(), b.size());
  Point p;
  is.read(p, 0, true);
  EXPECT_EQ(p.x, 300);
  EXPECT_EQ(p.name, "p");
  std::string after;
  is.read(after, 1, true);
  EXPECT_EQ(after, "after");
  std::int32_t last = 0;
  // Getting to tag 4 means stepping over the float's four bytes and the double's eight. A wrong
  // width would leave the reader in the middle of a payload, taking data for a head.
  is.read(last, 4, true);
  EXPECT_EQ(last, 42);
}

TEST(TlvReaderTest, AnEmptyStructLeavesOptionalFieldsAbsent) {
  // The end head has tag 0: it must not be taken for field 0 of the struct.
  struct Optional : TlvStructBase {
    // The start value 7 is neither zero nor the 5 that follows the struct, so any unwanted read
    // would change it visibly.
    std::int32_t a = 7;
    std::string className() const override { return "test.Optional"; }
    void writeTo(TlvOutputStream&) const override {}
    void readFrom(TlvInputStream& is) override { is.read(a, 0, false); }
  };
  const Bytes b = hex("0A 0B 10 05");
  // 0A and 0B open and close the struct at once, and 10 05 is field 1 with the value 5. The search
  // for field 0 must stop at the end head without losing its place, so that the next read finds
  // the 5.
  TlvInputStream is(b.data(), b.size());
  Optional o;
  is.read(o, 0, true);
  EXPECT_EQ(o.a, 7);
  std::int32_t next = 0;
  is.read(next, 1, true);
  EXPECT_EQ(next, 5);
}

TEST(TlvReaderTest, ContainersRoundTripAndKeepTheFirstOfRepeatedKeys) {
  const Bytes dup = hex("08 00 02  06 01 61 16 01 31  06 01 61 16 01 32");
  // The old entry must be gone afterwards: reading replaces the contents of a map and does not
  // merge into them. Of the two entries for "a", the value "1" stays because it comes first.
  std::map<std::string, std::string> m{{"old", "x"}};
  TlvInputStream(dup.data(), dup.size()).read(m, 0, true);
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "1"}}));

  const Bytes empty = hex("98 0C");
  // An empty map on the wire is a value, not an absent field, so it has to clear the target.
  m = {{"old", "x"}};
  TlvInputStream(empty.data(), empty.size()).read(m, 9, true);
  EXPECT_TRUE(m.empty());

  std::map<std::string, std::map<std::string, Bytes>> nested{{"detail", {{"t", {1, 2}}}}};
  const Bytes nb = encode(nested, 0);
  std::map<std::string, std::map<std::string, Bytes>> back;
  TlvInputStream(nb.data(), nb.size()).read(back, 0, true);
  EXPECT_EQ(back, nested);

  // The first point stays at its defaults and the second needs a four-byte integer, so the
  // elements differ in length and the reader must find where each one ends.
  std::vector<Point> points(2);
  points[1].x = 70000;
  const Bytes lb = encode(points, 3);
  std::vector<Point> pointsBack;
  TlvInputStream(lb.data(), lb.size()).read(pointsBack, 3, true);
  ASSERT_EQ(pointsBack.size(), 2u);
  EXPECT_EQ(pointsBack[1].x, 70000);

  // A byte array may also come as a list of chars.
  const Bytes charList = hex("09 00 02 00 41 00 42");
  // After the count 00 02, each element is a char field with its own head: 00 41 and 00 42. The
  // compact form has a single element head for the whole array.
  Bytes arr;
  TlvInputStream(charList.data(), charList.size()).read(arr, 0, true);
  EXPECT_EQ(arr, bytes("AB"));
  const Bytes emptyArr = hex("0D 00 0C");
  // The target is not empty beforehand, which shows that a length of zero clears it.
  arr = {1};
  TlvInputStream(emptyArr.data(), emptyArr.size()).read(arr, 0, true);
  EXPECT_TRUE(arr.empty());
}

TEST(TlvReaderTest, HostileLengthsFailBeforeAllocating) {
  struct Case {
    const char* input;
    std::function<void(TlvInputStream&)> read;
    const char* message;
  };
  auto str = [](TlvInputStream& is) { std::string v; is.read(v, 0, true); };
  auto arr = [](TlvInputStream& is) { Bytes v; is.read(v, 0, true); };
  auto map = [](TlvInputStream& is) { std::map<std::string, std::string> v; is.read(v, 0, true); };
  auto list = [](TlvInputStream& is) { std::vector<std::string> v; is.read(v, 0, true); };
  // Negative sizes and strings over the limit are refused by value. 0x06400000 is 104857600,
  // exactly the string limit, so that case passes the limit and fails because the buffer has only
  // 6 bytes. The lists and the map that claim 2147483647 entries fail only when the entry after
  // the last real one is missing, so memory must not be set aside from the count alone. A count in
  // eight bytes is a type mismatch, whatever its value.
  const Case cases[] = {
      {"07 7F FF FF FF 61", str, "invalid string size, tag: 0, size: 2147483647"},
      {"07 FF FF FF FF", str, "invalid string size, tag: 0, size: -1"},
      {"07 06 40 00 00 61", str, "buffer overflow when peekBuf, over 6."},
      {"06 05 61", str, "buffer overflow when peekBuf, over 3."},
      {"0D 00 02 7F FF FF FF 00", arr, "buffer overflow when peekBuf, over 8."},
      {"0D 00 02 FF FF FF FF", arr, "invalid size, tag: 0, type: 13, 0, size: -1"},
      {"09 02 80 00 00 00", arr, "invalid size, tag: 0, type: 9, size: -2147483648"},
      {"09 02 7F FF FF FF 00 41", arr, "require field not exist, tag: 0."},
      {"08 02 FF FF FF FF", map, "invalid map, tag: 0, size: -1"},
      {"08 02 7F FF FF FF 06 00 16 00", map, "require field not exist, tag: 0"},
      {"08 03 00 00 00 00 00 00 00 01", map, "read 'Int32' type mismatch, tag: 0, get type: 3."},
      {"09 02 FF FF FF FE", list, "invalid size, tag: 0, type: 9, size: -2"},
      {"09 02 7F FF FF FF 06 00", list, "require field not exist, tag: 0"},
      {"0E", arr, "type mismatch, tag: 0, type: 14"},
      // A two-byte head cut after its first byte: the field cannot be found.
      {"F0", str, "require field not exist, tag: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Bytes b = hex(c.input);
    TlvInputStream is(b.data(), b.size());
    ::testing::internal::CaptureStdout();
    // A search that runs off the end prints a warning line. The output is captured and dropped, as
    // only the exception's text is compared.
    const std::string message = thrown([&] { c.read(is); });
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(message, c.message);
  }
}

TEST(TlvReaderTest, SkippingChecksTypesAndBounds) {
  struct Case {
    const char* input;
    const char* message;
  };
  // In 0D 16 0C the element head has type 6, where a byte array needs type 0. The length 0x1000
  // and the length -1 both end as an overflow, and 03 promises eight bytes where one is left. 0A
  // 00 01 is a struct without its end head, so the skip runs past the last field and off the
  // buffer.
  const Case cases[] = {
      {"0E", "skipField with invalid type, type value:14."},
      {"0F", "skipField with invalid type, type value:15."},
      {"0D 16 0C", "skipField with invalid type, type value: 13, 6."},
      {"07 00 00 10 00 61", "buffer overflow when skip, over 6."},
      {"0D 00 02 FF FF FF FF", "buffer overflow when skip, over 7."},
      {"03 00", "buffer overflow when skip, over 2."},
      {"0A 00 01", "buffer overflow when peekBuf with offset, over 3."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Bytes b = hex(c.input);
    TlvInputStream is(b.data(), b.size());
    EXPECT_EQ(thrown([&] { is.skipField(); }), c.message);
    // While looking for a later tag the same faults only make it absent.
    TlvInputStream is2(b.data(), b.size());
    ::testing::internal::CaptureStdout();
    // skipToTag catches the exception and returns false, so for an optional field broken data
    // looks the same as no data. The printed warning still carries the cause.
    EXPECT_FALSE(is2.skipToTag(9));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(c.message), std::string::npos);
  }
}

TEST(TlvReaderTest, NestingIsCapped) {
  auto nestedStructs = [](int depth) {
    // Parentheses matter here: they give depth copies of the begin head 0x0A, where braces would
    // list two separate bytes. As many end heads 0x0B follow.
    Bytes b(depth, 0x0A);
    b.insert(b.end(), depth, 0x0B);
    return b;
  };
  // 64 levels are fine, 65 are refused, when skipping as when reading.
  Bytes ok = nestedStructs(64);
  TlvInputStream is(ok.data(), ok.size());
  EXPECT_EQ(thrown([&] { is.skipField(); }), "");
  // Nothing may be left over, which shows that every begin head was matched with its end head.
  EXPECT_EQ(is.buffer().remaining(), 0u);

  Bytes deep = nestedStructs(65);
  TlvInputStream is2(deep.data(), deep.size());
  EXPECT_EQ(thrown([&] { is2.skipField(); }), "nesting too deep, type: 10, depth: 65.");

  // Maps of maps: each level counts.
  Bytes maps;
  // Each round adds two levels, one map in the key-and-value bytes of `level` and one pushed after
  // it, so level 65 is reached in round 33. The chain is never completed, which does not matter
  // because the depth check comes first. The head 08 that opens a round has tag 0 although it
  // stands where a value has tag 1; skipping goes by the type.
  for (int i = 0; i < 100; ++i) {
    const Bytes level = hex("08 00 01 06 00");  // a map of one entry whose value follows
    maps.insert(maps.end(), level.begin(), level.end());
    maps.push_back(0x18);  // value (tag 1): the next map
    maps.push_back(0x00);
    maps.push_back(0x01);
    maps.push_back(0x06);
    maps.push_back(0x00);
  }
  TlvInputStream is3(maps.data(), maps.size());
  // rfind with position 0 can match only at the very start, so this tests a prefix and ignores
  // what follows it.
  EXPECT_EQ(thrown([&] { is3.skipField(); }).rfind("nesting too deep, type: 8, depth: 65.", 0), 0u);

  // Reading a struct counts as well: here its unknown trailing field is a
  // chain of structs that the reader has to skip.
  Bytes deepRead = hex("0A 0C");
  // Each pair is a struct under tag 2, unknown to Point, with x as zero. With the outer struct
  // that makes 70 levels, closed by the 70 end heads below.
  for (int i = 0; i < 69; ++i) {
    deepRead.push_back(0x2A);
    deepRead.push_back(0x0C);
  }
  deepRead.insert(deepRead.end(), 70, 0x0B);
  TlvInputStream is4(deepRead.data(), deepRead.size());
  Point p;
  // The outer struct, which is read, counts as level 1, and the skipped ones go on from there. If
  // skipping started again at zero, the limit would be reached one level later.
  const std::string message = thrown([&] { is4.read(p, 0, true); });
  EXPECT_EQ(message, "nesting too deep, type: 10, depth: 65.");
  // Six of the 69 inner structs are cut out, two bytes each, which leaves 1 + 63 = 64 levels. The
  // six end heads that no longer have a partner go as well, so the input is balanced and exactly
  // at the limit.
  deepRead.erase(deepRead.begin() + 2 + 2 * 63, deepRead.begin() + 2 + 2 * 69);
  deepRead.resize(deepRead.size() - 6);
  TlvInputStream is5(deepRead.data(), deepRead.size());
  EXPECT_EQ(thrown([&] { is5.read(p, 0, true); }), "");
  EXPECT_EQ(is5.buffer().remaining(), 0u);
}

TEST(TlvExceptionTest, MessagesAreCutToTheirBuffer) {
  const std::string longText(100, 'x');
  try {
    // The size includes the terminating zero, so 64 leaves 63 of the 100 characters, and 128 below
    // leaves 127 of 200.
    TlvDecodeException::raise(64, "%s", longText.c_str());
  } catch (const TlvDecodeException& e) {
    EXPECT_EQ(std::string(e.what()), longText.substr(0, 63));
  }
  try {
    TlvDecodeException::raise(128, "%s", std::string(200, 'y').c_str());
  } catch (const TlvDecodeException& e) {
    EXPECT_EQ(std::string(e.what()).size(), 127u);
  }
  TlvOutputStream os;
  // The writer's string limit is checked before anything is written.
  std::string huge(kTlvMaxStringLength + 1, 'z');
  // One character over the limit of 104857600 is refused.
  EXPECT_EQ(thrown([&] { os.write(huge, 3); }), "invalid string size, tag: 3, size: 104857601");
  // Not even the head may be in the buffer: a head without its body would spoil every field
  // written after it.
  EXPECT_EQ(os.getLength(), 0u);
}

}  // namespace
}  // namespace analyticstaf
