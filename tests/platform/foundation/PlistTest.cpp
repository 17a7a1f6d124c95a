/*
 * Pins how PropertyList writes Values to XML and binary property lists and reads them back. The
 * PlistFormats tests run once for each format; the others cover what is special to one, such as
 * whole-second dates in XML. Binary input is assembled byte by byte with bplist(), ref() and
 * cat(), so faults can be planted that a writer would not produce. Failures are a nil Value or
 * empty Data together with an error, and the last tests check that damaged input always ends in
 * one or the other. everyKind() is the shared sample for the round trip and the damage tests.
 */
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"

namespace pf {
namespace {

using Kind = Value::Kind;

// The length comes from the view, so a text holding a NUL has to arrive as a std::string with an
// explicit length; a bare literal would be cut at the NUL.
Data bytesOf(std::string_view s) { return Data(s.begin(), s.end()); }
std::string textOf(const Data& d) { return std::string(d.begin(), d.end()); }

// A binary property list assembled by hand (independently of libplist's
// writer): the objects in order, 4-byte offsets; objects carry their own
// references, `refSize` bytes each (see ref()).
Data bplist(const std::vector<Data>& objects, std::uint8_t refSize, std::uint64_t top = 0) {
  // The layout is an 8-byte header, the objects, the offset table and a 32-byte trailer. Objects
  // are numbered by their place in the list, starting at 0.
  Data out = bytesOf("bplist00");
  std::vector<std::uint32_t> offsets;
  for (const auto& o : objects) {
    // Offsets count from the start of the file, so each is taken just before its object is
    // appended; the first is 8, right behind the header.
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), o.begin(), o.end());
  }
  const std::uint64_t tableOffset = out.size();
  for (auto off : offsets) {
    // Numbers in the format are big-endian: an offset of 300 (0x12C) becomes 00 00 01 2C.
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(off >> (8 * i)));
  }
  auto be64 = [&](std::uint64_t v) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // The trailer begins here. Its bytes 6 and 7 give the width of an offset (4, matching the loop
  // above) and of a reference; the object count, the top object and the table's position follow as
  // 8-byte numbers.
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 4, refSize});
  be64(objects.size());
  be64(top);
  be64(tableOffset);
  return out;
}

// Writes an object number in big-endian order: ref(1, 4) is 00 00 00 01. The size must equal the
// refSize given to bplist(), or the reader would split the references in the wrong places.
Data ref(std::uint64_t n, std::uint8_t size) {
  Data out;
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  return out;
}

Data cat(std::initializer_list<Data> parts) {
  Data out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// {"a": 1} as a standard binary plist.
Data smallBinary() { return bplist({{0xD1, 1, 2}, {0x51, 'a'}, {0x10, 0x01}}, 1); }

// Holds values at the edges of their kinds as well as ordinary ones, but no null, which a property
// list cannot store. "zeta" comes first and "alpha" last, so code that sorted the keys would fail
// the order check.
Value everyKind() {
  return Value::dictionary({
      {"zeta", true},
      {"no", false},
      {"int32", -7},
      {"int64", std::int64_t{-5000000000}},
      {"int64min", std::numeric_limits<std::int64_t>::min()},
      {"uint64small", std::uint64_t{12}},
      {"uint64max", std::numeric_limits<std::uint64_t>::max()},
      {"uint64high", std::uint64_t{1} << 63},
      {"float", 1.5f},
      {"double", 0.1},
      {"text", "Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 <&>"},
      {"emptyText", ""},
      {"data", Value(Data{0x00, 0xFF, 0x10, 0x00})},
      {"emptyData", Value(Data{})},
      {"date", Value(Date{1700000000})},
      {"list", Value::array({1, "two", Value::array(), Value::dictionary({{"k", 3.25}})})},
      {"map", Value::dictionary()},
      {"alpha", 1},
  });
}

// Holds no state; GetParam() tells each test which format to use.
class PlistFormats : public ::testing::TestWithParam<PlistFormat> {};

TEST_P(PlistFormats, EveryKindRoundTrips) {
  ErrorPtr error;
  const Value in = everyKind();
  Data bytes = PropertyList::write(in, GetParam(), &error);
  ASSERT_EQ(error, nullptr);
  ASSERT_FALSE(bytes.empty());
  if (GetParam() == PlistFormat::Binary) {
    EXPECT_EQ(textOf(bytes).substr(0, 8), "bplist00");
  } else {
    EXPECT_EQ(textOf(bytes).substr(0, 5), "<?xml");
    EXPECT_NE(textOf(bytes).find("<plist version=\"1.0\">"), std::string::npos);
  }

  // Starts as the wrong format, so the check below passes only if read() really sets it.
  PlistFormat format = GetParam() == PlistFormat::Binary ? PlistFormat::Xml : PlistFormat::Binary;
  Value back = PropertyList::read(bytes, &error, &format);
  ASSERT_EQ(error, nullptr);
  EXPECT_EQ(format, GetParam());
  // Equality must hold across number kinds, because the float comes back as a Double and the small
  // unsigned number as an Int64.
  EXPECT_EQ(back, in);
  EXPECT_EQ(back.keys(), in.keys());

  struct KindCase {
    const char* key;
    Kind kind;
  };
  // These are the kinds after reading, not those written. 12 fits Int64 and loses its unsigned
  // kind, while 2 to the power 63 is one more than Int64 can hold and keeps it.
  const KindCase kinds[] = {
      {"zeta", Kind::Bool},          {"int32", Kind::Int64},     {"int64", Kind::Int64},
      {"int64min", Kind::Int64},     {"uint64small", Kind::Int64}, {"uint64max", Kind::UInt64},
      {"uint64high", Kind::UInt64},  {"float", Kind::Double},    {"double", Kind::Double},
      {"text", Kind::String},        {"data", Kind::Data},       {"emptyData", Kind::Data},
      {"date", Kind::Date},          {"list", Kind::Array},      {"map", Kind::Dictionary},
  };
  for (const auto& k : kinds) EXPECT_EQ(back.get(k.key).kind(), k.kind) << k.key;
  EXPECT_EQ(back.get("int64min").integerValue(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(back.get("uint64max").unsignedLongLongValue(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(back.get("data").data(), (Data{0x00, 0xFF, 0x10, 0x00}));

  // Containers come back mutable.
  back.get("list").push(Value(9));
  // The list had four elements. The push went through a handle fetched separately, so the fifth
  // shows up only if both handles share one container.
  EXPECT_EQ(back.get("list").count(), 5u);
}

TEST_P(PlistFormats, SignedAndUnsignedWithTheSameBitsStayApart) {
  // -1 and UINT64_MAX share their 64 bits; only the unsigned mark tells them apart.
  Value in = Value::array({std::int64_t{-1}, std::numeric_limits<std::uint64_t>::max(),
                           std::int64_t{-1}, std::numeric_limits<std::uint64_t>::max()});
  Value back = PropertyList::read(PropertyList::write(in, GetParam()));
  ASSERT_EQ(back.count(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Odd places hold the unsigned maximum and even places hold -1. Alternating them means that a
    // mark carried over from the previous number would show.
    EXPECT_EQ(back.at(i).kind(), i % 2 ? Kind::UInt64 : Kind::Int64) << i;
    EXPECT_EQ(back.at(i), in.at(i)) << i;
  }
}

TEST_P(PlistFormats, ScalarTopLevelRoundTrips) {
  // No option is needed for a scalar at the top, unlike in JSON.
  for (const Value& v : {Value("x"), Value(std::int64_t{5}), Value(true), Value(2.5)}) {
    ErrorPtr error;
    Value back = PropertyList::read(PropertyList::write(v, GetParam()), &error);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(back, v) << v.description();
  }
}

TEST_P(PlistFormats, UnstorableValuesAreErrors) {
  Value cyclic = Value::array();
  // The array now holds itself at index 0. It is taken out again at the end, since a container
  // that owns itself is never released.
  cyclic.push(cyclic);
  struct Case {
    const char* name;
    Value v;
  };
  // Text must be valid UTF-8 without a NUL, in keys as well as in values; "k\xC3" ends in a lead
  // byte whose continuation is missing. Null is refused at the top and inside a container alike.
  const Case cases[] = {
      {"nil", Value()},
      {"null", Value::null()},
      {"null inside", Value::array({1, Value::null()})},
      {"object", Value::dictionary({{"o", Value(std::make_shared<Object>())}})},
      {"NUL in text", Value::array({std::string("a\0b", 3)})},
      {"invalid UTF-8", Value::array({"a\xff"})},
      {"invalid key", Value::dictionary({{"k\xC3", 1}})},
      {"cycle", cyclic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorPtr error;
    // Empty Data can stand for failure because both formats begin with a header or a tag, so a
    // real result has bytes.
    EXPECT_TRUE(PropertyList::write(c.v, GetParam(), &error).empty());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), PropertyList::kWriteErrorCode);
  }
  cyclic.removeAt(0);
}

// The lambda names each run after its format, so a failure reads as "/Xml" or "/Binary" and not as
// an index.
INSTANTIATE_TEST_SUITE_P(Plist, PlistFormats,
                         ::testing::Values(PlistFormat::Xml, PlistFormat::Binary),
                         [](const auto& info) {
                           return info.param == PlistFormat::Xml ? "Xml" : "Binary";
                         });

TEST(Plist, BinaryKeepsDatesExactly) {
  // Before 1970, before 2001, within a second on each side of 2001, and sub-microsecond.
  const double times[] = {-86400.75,
                          978307199.5,
                          Date::kReferenceDateOffset - 0.25,
                          Date::kReferenceDateOffset + 0.25,
                          1700000000.123456789,
                          4102444800.5};
  for (double t : times) {
    Value in = Value::array({Value(Date{t})});
    ErrorPtr error;
    Value back = PropertyList::read(PropertyList::write(in, PlistFormat::Binary), &error);
    ASSERT_EQ(error, nullptr);
    // The binary form counts seconds from 2001, so a time is shifted on writing and shifted back
    // on reading. The comparison is exact on purpose: a tolerance would hide a lost fraction.
    EXPECT_EQ(back.at(0).date().secondsSince1970, t) << std::to_string(t);
  }
}

TEST(Plist, XmlDatesAreWholeSeconds) {
  // 978307200 is the first second of 2001 in UTC, so ten more give the text expected below.
  Data xml = PropertyList::write(Value::array({Value(Date{978307210})}), PlistFormat::Xml);
  EXPECT_NE(textOf(xml).find("<date>2001-01-01T00:00:10Z</date>"), std::string::npos)
      << textOf(xml);
}

// Every date the XML form can hold (years 0 to 9999) comes back as written;
// writing one it cannot hold (before year 0, past 9999, not finite) fails
// with an error instead of writing a text such as "-1-12-31T00:00:00Z".
TEST(Plist, XmlDatesRoundTripOrAreRefused) {
  const double firstOfYear0 = -62167219200;       // 0000-01-01T00:00:00Z
  const double lastOfYear9999 = 253402300799;     // 9999-12-31T23:59:59Z
  // Both ends of the range are included, so a limit that is off by one second would refuse a date
  // it has to accept.
  for (double t : {firstOfYear0, -62135596800.0 /* year 1 */, -2208988800.0, 0.0, lastOfYear9999}) {
    ErrorPtr error;
    Data xml = PropertyList::write(Value::array({Value(Date{t})}), PlistFormat::Xml, &error);
    ASSERT_EQ(error, nullptr) << t;
    Value back = PropertyList::read(xml, &error);
    ASSERT_EQ(error, nullptr) << textOf(xml);
    EXPECT_EQ(back.at(0).date().secondsSince1970, t) << textOf(xml);
  }
  const double yearMinus1 = firstOfYear0 - 86400;  // "-1-12-31T00:00:00Z"
  // The neighbours of the range come first, one second outside at each end. Then follow values too
  // large for any calendar arithmetic in integers, which have to be refused before a conversion.
  for (double t : {yearMinus1, firstOfYear0 - 1, lastOfYear9999 + 1, 1e300,
                   std::numeric_limits<double>::infinity(), std::nan("")}) {
    ErrorPtr error;
    Data xml = PropertyList::write(Value::array({Value(Date{t})}), PlistFormat::Xml, &error);
    EXPECT_TRUE(xml.empty()) << t << ": " << textOf(xml);
    ASSERT_NE(error, nullptr) << t;
    EXPECT_EQ(error->code(), PropertyList::kWriteErrorCode);
    // The binary form keeps any date exactly.
    Value back = PropertyList::read(PropertyList::write(Value(Date{t}), PlistFormat::Binary));
    // NaN is unequal even to itself, so only the comparison is left out for it; the write and the
    // read still run.
    if (!std::isnan(t)) {
      EXPECT_EQ(back.date().secondsSince1970, t);
    }
  }
}

TEST(Plist, XmlDateTextMustBeExact) {
  auto doc = [](const std::string& date) {
    return bytesOf("<plist version=\"1.0\"><array>" + date + "</array></plist>");
  };
  // 2020 and 2000 are leap years, 2000 because it is divisible by 400. A year may have fewer than
  // four digits, and white space around the date is allowed.
  for (const char* good : {"<date>2020-02-29T23:59:59Z</date>", "<date>1-01-01T00:00:00Z</date>",
                           "<date>\n  2000-02-29T00:00:00Z\n</date>"}) {
    ErrorPtr error;
    EXPECT_TRUE(PropertyList::read(doc(good), &error).at(0).isDate()) << good;
    EXPECT_EQ(error, nullptr) << good;
  }
  // The fields are checked against the calendar: 1900 is divisible by 100 but not by 400, so it
  // has no 29 February. Hour 24 and second 60 are out of range, and the "Z" is required. The last
  // two show that the element may hold plain text only, neither a CDATA section nor a comment.
  for (const char* bad :
       {"<date>garbage</date>", "<date>-1-12-31T00:00:00Z</date>", "<date>10000-01-01T00:00:00Z</date>",
        "<date>2020-13-01T00:00:00Z</date>", "<date>2021-02-29T00:00:00Z</date>",
        "<date>1900-02-29T00:00:00Z</date>", "<date>2020-01-01T24:00:00Z</date>",
        "<date>2020-01-01T00:60:00Z</date>", "<date>2020-01-01T00:00:60Z</date>",
        "<date>2020-01-01T00:00:00</date>", "<date>2020-01-01T00:00:00.5Z</date>",
        "<date>2020-01-01</date>", "<date></date>", "<date/>",
        "<date><![CDATA[2020-01-01T00:00:00Z]]></date>", "<date>2020-01-01T00:00:00Z<!-- --></date>"}) {
    ErrorPtr error;
    EXPECT_TRUE(PropertyList::read(doc(bad), &error).isNil()) << bad;
    ASSERT_NE(error, nullptr) << bad;
    EXPECT_EQ(error->code(), PropertyList::kReadErrorCode);
  }
}

// What reading accepts, writing must take again: text that is not valid UTF-8
// or holds a NUL is refused when read, in either format.
TEST(Plist, ReadingRefusesTextThatCannotBeWrittenAgain) {
  struct Case {
    const char* name;
    Data bytes;
  };
  // In the binary cases the first byte gives type and length: 0x53 is an ASCII string of three
  // bytes, 0x61 a UTF-16 string of one unit. D8 00 is a high surrogate without its partner, and DC
  // 00 D8 00 is a pair in the wrong order. The XML literal is split after \xff because the "b"
  // would otherwise be read as another hex digit.
  const Case cases[] = {
      {"xml string, bad UTF-8",
       bytesOf("<plist version=\"1.0\"><string>a\xff" "b</string></plist>")},
      {"xml string, overlong UTF-8",
       bytesOf("<plist version=\"1.0\"><string>\xc0\xaf</string></plist>")},
      {"xml key, bad UTF-8",
       bytesOf("<plist version=\"1.0\"><dict><key>\xfe</key><true/></dict></plist>")},
      {"binary ASCII string, high byte", bplist({{0x53, 'a', 0xE9, 'b'}}, 1)},
      {"binary ASCII string, NUL", bplist({{0x53, 'a', 0, 'b'}}, 1)},
      {"binary ASCII key, high byte", bplist({{0xD1, 1, 2}, {0x51, 0xFF}, {0x10, 0x01}}, 1)},
      {"binary UTF-16 string, lone surrogate", bplist({{0x61, 0xD8, 0x00}}, 1)},
      {"binary UTF-16 string, low surrogate first", bplist({{0x62, 0xDC, 0x00, 0xD8, 0x00}}, 1)},
      {"binary UTF-16 string, NUL", bplist({{0x62, 0, 'a', 0, 0}}, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorPtr error;
    Value v = PropertyList::read(c.bytes, &error);
    EXPECT_TRUE(v.isNil()) << v.description();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), PropertyList::kReadErrorCode);
  }
  // Valid text of every width still reads, and writes again.
  ErrorPtr error;
  // 0xA3 is an array of three references. They lead to the ASCII text "hi", to the single unit
  // U+00E9 and to the pair D83D DE00, which is U+1F600.
  Value ok = PropertyList::read(
      bplist({{0xA3, 1, 2, 3}, {0x52, 'h', 'i'}, {0x61, 0x00, 0xE9}, {0x62, 0xD8, 0x3D, 0xDE, 0x00}},
             1),
      &error);
  ASSERT_EQ(error, nullptr);
  EXPECT_EQ(ok, Value::array({"hi", "\u00e9", "\U0001F600"}));
  EXPECT_FALSE(PropertyList::write(ok, PlistFormat::Xml).empty());
}

TEST(Plist, ReadsAStandardXmlDocument) {
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Name</key>
	<string>Caf&#233; &amp; Bar</string>
	<key>Count</key>
	<integer>-12</integer>
	<key>Ratio</key>
	<real>0.5</real>
	<key>Enabled</key>
	<true/>
	<key>Bytes</key>
	<data>
	AP8Q
	</data>
	<key>When</key>
	<date>2001-01-01T00:00:10Z</date>
	<key>Items</key>
	<array>
		<string>a</string>
		<false/>
	</array>
</dict>
</plist>
)";
  ErrorPtr error;
  PlistFormat format = PlistFormat::Binary;
  Value v = PropertyList::read(bytesOf(xml), &error, &format);
  // The message is built only when the assertion fails, so error is not null when it is
  // dereferenced.
  ASSERT_EQ(error, nullptr) << error->description();
  EXPECT_EQ(format, PlistFormat::Xml);
  EXPECT_EQ(v.keys(),
            (std::vector<std::string>{"Name", "Count", "Ratio", "Enabled", "Bytes", "When", "Items"}));
  EXPECT_EQ(v.get("Name").string(), "Caf\xC3\xA9 & Bar");
  EXPECT_EQ(v.get("Count").kind(), Kind::Int64);
  EXPECT_EQ(v.get("Count").integerValue(), -12);
  EXPECT_EQ(v.get("Ratio"), Value(0.5));
  EXPECT_EQ(v.get("Enabled"), Value(true));
  // "AP8Q" stands for 0, 15, 60 and 16, whose six-bit groups join to 00 FF 10. The line breaks and
  // tabs around it in the document do not count.
  EXPECT_EQ(v.get("Bytes").data(), (Data{0x00, 0xFF, 0x10}));
  EXPECT_EQ(v.get("When").date().secondsSince1970, 978307210.0);
  EXPECT_EQ(v.get("Items"), Value::array({"a", false}));
}

TEST(Plist, ReadsAHandMadeBinary) {
  ErrorPtr error;
  PlistFormat format = PlistFormat::Xml;
  // The top object 0xD1 is a dictionary of one pair whose key is object 1 and whose value is
  // object 2. 0x51 is a one-letter ASCII string, and 0x10 announces a one-byte integer.
  Value v = PropertyList::read(smallBinary(), &error, &format);
  ASSERT_EQ(error, nullptr);
  EXPECT_EQ(format, PlistFormat::Binary);
  EXPECT_EQ(v, Value::dictionary({{"a", 1}}));
  EXPECT_EQ(v.get("a").kind(), Kind::Int64);
}

TEST(Plist, BadInputIsAnError) {
  Data truncated = smallBinary();
  // The trailer is located from the end of the file, so losing one byte shifts every field in it.
  truncated.pop_back();
  Data badTrailer = smallBinary();
  // The trailer takes the last 32 bytes and the offset width is its byte 6, which is 26 bytes from
  // the end.
  badTrailer[badTrailer.size() - 26] = 0;  // offset size 0
  // Only the objects 0 to 2 exist, so the value's reference 7 leads nowhere.
  Data badRef = bplist({{0xD1, 1, 7}, {0x51, 'a'}, {0x10, 0x01}}, 1);
  Data badTop = bplist({{0x10, 0x01}}, 1, 5);
  // 0x80 marks a UID, a binary type that is refused when read.
  Data uid = bplist({{0xA1, 1}, {0x80, 0x01}}, 1);
  // Read as a C string, this key would silently shrink to "a".
  Data nulKey = bplist({{0xD1, 1, 2}, {0x53, 'a', 0, 'b'}, {0x10, 0x01}}, 1);
  Data nulUtf16Key = bplist({{0xD1, 1, 2}, {0x62, 0, 'a', 0, 0}, {0x10, 0x01}}, 1);
  // Key and value both refer to object 1, an integer, but a key has to be a string.
  Data numberKey = bplist({{0xD1, 1, 1}, {0x10, 0x01}}, 1);

  const std::size_t n = 100000;
  std::vector<Data> chain;
  // Object i is an array that holds only object i + 1, so the nesting is as deep as the chain is
  // long. The references need four bytes because two reach only 65535.
  for (std::size_t i = 0; i + 1 < n; ++i) chain.push_back(cat({{0xA1}, ref(i + 1, 4)}));
  chain.push_back({0xA0});
  Data deepBinary = bplist(chain, 4);

  Data cycle = bplist({{0xA1, 0}}, 1);
  // Object 0 holds the dictionary 1, whose value under "k" is object 0 again, so the loop shows
  // only after two steps.
  Data indirectCycle = bplist({{0xA1, 1}, {0xD1, 2, 0}, {0x51, 'k'}}, 1);

  // 60 levels, each holding the next twice: 2^60 objects once expanded.
  std::vector<Data> doubling;
  for (std::uint8_t i = 0; i < 59; ++i) {
    // Both references point to the same next object, so the whole list stays under 200 bytes of
    // objects and has no cycle. Only the work of expanding it grows without reason.
    doubling.push_back({0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
  }
  // The innermost object is the boolean true.
  doubling.push_back({0x09});
  Data expanding = bplist(doubling, 1);

  std::string deepXml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  // Every array is closed again, so the XML is well formed and only its depth is at fault.
  for (int i = 0; i < 200000; ++i) deepXml += "<array>";
  for (int i = 0; i < 200000; ++i) deepXml += "</array>";
  deepXml += "</plist>";

  struct Case {
    const char* name;
    Data bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"garbage", bytesOf("garbage")},
      {"magic only", bytesOf("bplist00")},
      {"truncated binary", truncated},
      {"bad trailer", badTrailer},
      {"reference out of range", badRef},
      {"top out of range", badTop},
      {"uid", uid},
      {"NUL in key", nulKey},
      {"NUL in UTF-16 key", nulUtf16Key},
      {"number as key", numberKey},
      {"NUL in xml key",
       bytesOf(std::string("<plist version=\"1.0\"><dict><key>a\0b</key><true/></dict></plist>",
                           63))},
      {"deep binary", deepBinary},
      {"self reference", cycle},
      {"indirect cycle", indirectCycle},
      {"exponential expansion", expanding},
      {"unclosed xml", bytesOf("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x")},
      {"not a plist", bytesOf("{\"json\": true}")},
      {"deep xml", bytesOf(deepXml)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorPtr error;
    Value v = PropertyList::read(c.bytes, &error);
    EXPECT_TRUE(v.isNil());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), PropertyList::kReadErrorCode);
  }
}

TEST(Plist, DepthLimitIsExact) {
  auto nested = [](std::size_t n) {
    Value root = Value::array();
    Value cur = root;
    // Starts at 1 because the root is the first level, so nested(1) is a single empty array. cur
    // moves down as a handle, and pushing into it grows the tree under root.
    for (std::size_t i = 1; i < n; ++i) {
      Value next = Value::array();
      cur.push(next);
      cur = next;
    }
    return root;
  };
  for (PlistFormat f : {PlistFormat::Xml, PlistFormat::Binary}) {
    ErrorPtr error;
    Value ok = PropertyList::read(PropertyList::write(nested(PropertyList::kMaxDepth), f), &error);
    EXPECT_EQ(error, nullptr);
    EXPECT_TRUE(ok.isArray());
    // The refusal may come from either side: if write() gives up, its empty Data is itself an
    // error for read().
    Value tooDeep =
        PropertyList::read(PropertyList::write(nested(PropertyList::kMaxDepth + 1), f), &error);
    EXPECT_TRUE(tooDeep.isNil());
    EXPECT_NE(error, nullptr);
  }
}

TEST(Plist, EveryTruncationOrByteFlipIsHandled) {
  // Damaged copies of a real file must give a value or an error, never a crash.
  const Data good = PropertyList::write(everyKind(), PlistFormat::Binary);
  ASSERT_FALSE(good.empty());
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    ErrorPtr error;
    Value v = PropertyList::read(Data(good.begin(), good.begin() + static_cast<long>(cut)), &error);
    // A nil value and an error must come together: nil without an error would hide the failure,
    // and a value with an error would contradict itself.
    EXPECT_TRUE(v.isNil() == (error != nullptr)) << cut;
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    // The masks flip the lowest bit, the highest bit and the whole byte, so the byte always
    // changes. Some results are still valid files with other contents, which is why no particular
    // outcome is expected.
    for (std::uint8_t mask : {0x01, 0x80, 0xFF}) {
      Data bad = good;
      bad[i] ^= mask;
      ErrorPtr error;
      Value v = PropertyList::read(bad, &error);
      EXPECT_TRUE(v.isNil() == (error != nullptr)) << i;
    }
  }
}

}  // namespace
}  // namespace pf
