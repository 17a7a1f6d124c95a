// Writes the fuzz targets' seed corpora with the project's own writers, so
// the fuzzers start from inputs of the exact forms the system produces:
//   fuzz_write_corpus fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/coredata/Predicate.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"

namespace {

using pf::Value;

// The caller's counter goes in by reference and is raised after use, so a folder's files run
// seed-00, seed-01 and on in call order. A second run gives the same names and replaces their
// contents. Inserting a sample in the middle therefore shifts the numbers of those after it in
// that folder.
void save(const std::filesystem::path& dir, int& n, const std::string& bytes) {
  std::filesystem::create_directories(dir);
  char name[32];
  std::snprintf(name, sizeof name, "seed-%02d", n++);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Built from the iterator range, so NUL bytes inside binary property lists and archives stay in
// the string.
std::string str(const pf::Data& d) { return std::string(d.begin(), d.end()); }

// Values of every kind the formats hold.
std::vector<Value> sampleValues() {
  // The numbers sit at the edges of their kinds: the largest unsigned 64-bit value, which no
  // signed one can hold, both signed 64-bit limits, negative zero and 5e-324, the smallest double
  // above zero. 0.1f stays a float beside the double 12.5. The last array is for escaping: quote,
  // backslash, control characters and U+2028.
  return {
      Value::dictionary(
          {{"name", "Caf\u00e9 \U0001F600"},
           {"count", 3},
           {"big", std::uint64_t{18446744073709551615ull}},
           {"price", 12.5},
           {"ratio", 0.1f},
           {"ok", true},
           {"list", Value::array({1, "two", 3.0, Value::array(), Value::dictionary()})}}),
      Value::array({std::int64_t{INT64_MIN}, std::int64_t{INT64_MAX}, -0.0, 1e300, 5e-324, false}),
      Value::array({"", "a\"b\\c/d\n\t\u0001", "\u2028"}),
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_write_corpus <corpus folder>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];

  {  // JSON, compact and pretty.
    // Numbering starts again in each block because each has its own folder. Three samples in two
    // forms give seed-00 to seed-05 here, and the two fragments below become seed-06 and seed-07.
    int n = 0;
    for (const Value& v : sampleValues()) {
      save(root / "json", n, pf::JSONSerialization::write(v));
      pf::JSONWriteOptions pretty;
      pretty.pretty = true;
      save(root / "json", n, pf::JSONSerialization::write(v, nullptr, pretty));
    }
    // A bare string or null is neither array nor dictionary at the top level, which JSON writing
    // has to be told to accept.
    pf::JSONWriteOptions fragment;
    fragment.allowFragments = true;
    save(root / "json", n, pf::JSONSerialization::write(Value("text"), nullptr, fragment));
    save(root / "json", n, pf::JSONSerialization::write(Value::null(), nullptr, fragment));
  }

  {  // Property lists, binary and XML; dates only where each form holds them.
    int n = 0;
    std::vector<Value> values = sampleValues();
    // Joins the samples for this block alone, as the JSON block above takes its own list without
    // dates or raw bytes.
    values.push_back(Value::dictionary({{"when", pf::Date{1700000000}},
                                        {"bytes", pf::Data{0, 1, 2, 255}},
                                        {"first", pf::Date{-62167219200}}}));
    for (const Value& v : values) {
      save(root / "plist", n, str(pf::PropertyList::write(v, pf::PlistFormat::Binary)));
      save(root / "plist", n, str(pf::PropertyList::write(v, pf::PlistFormat::Xml)));
    }
    // Binary only: the quarter second is exact in a double of this size, but the XML form keeps
    // whole seconds and would lose it.
    save(root / "plist", n,
         str(pf::PropertyList::write(Value(pf::Date{1e12 + 0.25}), pf::PlistFormat::Binary)));
  }

  {  // Slot payloads of the open device identifier: [slot][length, 2 bytes][bytes]...
    // The length goes high byte first: 300 bytes give 1 and 44, since 1 * 256 + 44 = 300. Two
    // bytes hold at most 65535, so a longer payload would get a length that no longer matches its
    // bytes.
    auto slot = [](int n, const std::string& bytes) {
      std::string chunk;
      chunk += static_cast<char>(n);
      chunk += static_cast<char>((bytes.size() >> 8) & 0xff);
      chunk += static_cast<char>(bytes.size() & 0xff);
      return chunk + bytes;
    };
    // Only the identifier and the app differ between records. The date and the slot name are
    // fixed, so a record placed in slot 5 still names slot 0 inside.
    auto record = [](const std::string& udid, const std::string& app) {
      return str(pf::KeyedArchiver::archive(Value::dictionary(
          {{"SharedUDID", Value(udid)}, {"SharedUDID_appUID", Value(app)},
           {"SharedUDID_createdTS", Value(pf::Date{1700000000})},
           {"SharedUDID_slot", Value("org.SharedUDID.slot.0")}})));
    };
    const std::string a = "c199e4f4eed5309b824eca68fd918c78deadbeef";
    const std::string b = "0123456789abcdef0123456789abcdef01234567";
    int n = 0;
    save(root / "analytics_udid", n, "");
    // Two records agree on one identifier and a third differs, with slots 1, 3 and 4 left out.
    save(root / "analytics_udid", n,
         slot(0, record(a, "APP-0")) + slot(2, record(a, "APP-2")) + slot(5, record(b, "APP-5")));
    // The slot framing is sound here and the contents are not: an identifier that is a number, an
    // archive whose root is an array, and bytes that are no archive. Inputs like these get past
    // the length checks to the code that unpacks a record.
    save(root / "analytics_udid", n,
         slot(0, str(pf::KeyedArchiver::archive(Value::dictionary({{"SharedUDID", Value(42)}})))) +
             slot(1, str(pf::KeyedArchiver::archive(Value::array({Value(a)})))) +
             slot(3, "not an archive"));
    std::string full;
    // Fills slots 0 to 99. Multiples of three take b, so b stands in 34 slots and a in 66.
    for (int s = 0; s < 100; ++s) full += slot(s, record(s % 3 ? a : b, "APP-" + std::to_string(s)));
    save(root / "analytics_udid", n, full);
  }

  {  // Keyed archives: nil, null and every number kind.
    int n = 0;
    std::vector<Value> values = sampleValues();
    // Nil and null are separate kinds of Value, so both are archived: nil as the root, null inside
    // the array below.
    values.push_back(Value());
    values.push_back(Value::array({Value::null(), Value(std::int32_t{7}), Value(7.0f),
                                   Value(pf::Date{12.5}), Value(pf::Data{9, 8})}));
    for (const Value& v : values) save(root / "archive", n, str(pf::KeyedArchiver::archive(v)));
  }

  {  // Predicates, as the printer writes them.
    int n = 0;
    using pf::Predicate;
    // The texts a%_ and x?[y] hold characters that are wildcards in SQL LIKE and GLOB patterns,
    // though here they are plain text to match.
    std::vector<pf::PredicatePtr> predicates = {
        Predicate::equal("productId", Value("123")),
        Predicate::andOf(
            {Predicate::greater("price", Value(2.5)),
             Predicate::orOf({Predicate::contains("productName", "a%_", true),
                              Predicate::notOf(Predicate::equal("active", Value(true)))})}),
        Predicate::in("count", Value::array({1, "2", Value::null()})),
        Predicate::isMinimum("price"),
        Predicate::isMaximum("created"),
        Predicate::beginsWith("productName", "x?[y]"),
        Predicate::endsWith("productId", "3", true),
        Predicate::notEqual("weight", Value()),
        Predicate::lessOrEqual("count", Value(-1)),
        Predicate::notOf(Predicate::notOf(Predicate::falsePredicate())),
    };
    for (const auto& p : predicates) save(root / "predicate", n, p->predicateFormat());
    // These are written by hand, with placeholders such as %@ and %K still unfilled, and follow
    // the ten printed predicates as seed-10 to seed-14.
    for (const char* format :
         {"SELF == %@ OR SELF IN %@", "%K == min(%K)", "productName ==[c] %@ AND count > %d",
          "price < %f OR created > %@", "max(count) == 9 || NOT (#count IN {})"}) {
      save(root / "predicate", n, format);
    }
  }

  {  // The SQLite wrapper's format road: format, then its values.
    int n = 0;
    using namespace std::string_literals;
    // The s suffix keeps the full length of each literal. Without it the string would end at the
    // first \0 and lose its values. The first input has fifteen conversions and fifteen values, as
    // '%%' takes none; 70000 meets %hi, which is too narrow for it, and -1 meets the unsigned %hu.
    for (const std::string& input :
         {"SELECT %@, %s, %c, %d, %ld, %lld, %u, %lu, %llu, %qi, %qu, %f, %g, %hi, %hu, '%%'\0"
          "text\0it's\0Z\0i-3\0i42\0i9223372036854775807\0i7\0i8\0d1e300\0i-1\0i5\0d2.5\0d0.1\0"
          "i70000\0i-1"s,
          "INSERT INTO t (a) VALUES (%@)\0x' OR '1'='1"s,
          "SELECT a FROM t WHERE a = %@ OR a IS %@\0\xc3\xa9\0n"s,
          "UPDATE t SET a = %s WHERE rowid > %d\0%@\0i0"s}) {
      save(root / "sqdb_format", n, input);
    }
  }

  {  // Texts: numbers as the formatter writes them, and UTF-8 of every length.
    int n = 0;
    for (double d : {0.1, -2.5e-310, 1.7976931348623157e308, 123456789.0}) {
      // Blanks before and letters after the number make a parser skip the first and stop at the
      // second.
      save(root / "text", n, "  " + pf::formatShortest(d) + "xyz");
    }
    // The run of sevens has twenty digits and exceeds the largest unsigned 64-bit value,
    // 18446744073709551615. The mixed text has characters of one, two, three and four UTF-8 bytes,
    // and the UTF-16 surrogate pair becomes a single four-byte character.
    for (const std::string& s :
         {pf::text::format("%lld", static_cast<long long>(INT64_MIN)),
          std::string("37777777777777777777"), std::string("\t+0009 apples"), std::string("y"),
          std::string("a\u00e9\u20ac\U0001F600"), pf::text::fromUtf16(u"\xd83d\xde00 pair")}) {
      save(root / "text", n, s);
    }
  }
  {  // Exception records of app extensions and the Watch app: whole and
     // sparse records, a batch with a stray element, fields of another kind.
    auto record = [](const char* name, bool full) {
      Value r = Value::dictionary({{"$class", "ZodCrashReporterLiteException"},
                                   {"name", name},
                                   {"reason", "index 3 beyond bounds"},
                                   {"threadName", "main"},
                                   {"callStack", "0 Widget 0x1000 main + 4\n1 libc 0x2000 start + 8"},
                                   {"appId", "ext-app"},
                                   {"bundleId", "com.brenoxa.widget"},
                                   {"appVersion", "2.1(37)"},
                                   {"time", 1700000000123.0},
                                   {"processName", "Widget"},
                                   {"cpuArch", "arm64"},
                                   {"execUUID", "00112233445566778899aabbccddeeff"},
                                   {"baseAddr", "0x0000000100000000"},
                                   {"typeString", "TodayExtension"}});
      // Six more fields make the whole record; without them it still has its class, name and call
      // stack.
      if (full) {
        r.set("screenBoundsString", "{{0, 0}, {393, 852}}");
        r.set("systemVersion", "17.2");
        r.set("deviceName", "Phone");
        r.set("model", "iPhone15,2");
        r.set("systemName", "iOS");
        r.set("extensionType", std::uint64_t{2});
      }
      return r;
    };
    const Value sparse = Value::dictionary({{"$class", "ZodCrashReporterLiteException"}, {"name", "Sparse"}});
    // Every field but the class has an unexpected kind or sign: a number as name, a text as time,
    // and a negative extensionType where the full record stores an unsigned one.
    const Value odd = Value::dictionary(
        {{"$class", "ZodCrashReporterLiteException"}, {"name", 42}, {"time", "soon"}, {"extensionType", -1}});
    int n = 0;
    for (const Value& v : {record("Full", true), record("Plain", false), sparse, odd}) {
      save(root / "zod_extension_file", n, str(pf::KeyedArchiver::archive(v)));
    }
    save(root / "zod_extension_file", n, "not an archive");
    // The counter is shared with the block's first folder, so it is reset for the new one to begin
    // at seed-00.
    n = 0;
    const Value batch = Value::array({record("First", true), "stray", record("Second", false)});
    // The road digit is one byte in front of the archive. Each road gets a batch, a single record
    // outside any array, and a batch of the sparse and odd records, which makes seed-00 to
    // seed-08.
    for (char road : {'0', '1', '2'}) {
      save(root / "zod_watch_data", n, std::string(1, road) + str(pf::KeyedArchiver::archive(batch)));
      save(root / "zod_watch_data", n, std::string(1, road) + str(pf::KeyedArchiver::archive(record("One", false))));
      save(root / "zod_watch_data", n, std::string(1, road) + str(pf::KeyedArchiver::archive(Value::array({sparse, odd}))));
    }
    save(root / "zod_watch_data", n, "0not an archive");
  }
  return 0;
}
