#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pf {

namespace {

constexpr const char* kPlistDebugDescriptionKey = "NSDebugDescription";

// libplist's binary reader and plist_free recurse once per level, so the
// nesting is checked before libplist sees the bytes.
constexpr std::size_t kMaxDepth = PropertyList::kMaxDepth;
// Objects a binary plist may stand for once shared references are expanded
// (libplist copies a shared object at every place it is referred to, so a
// small file of nested shared arrays could otherwise stand for billions).
constexpr std::uint64_t kMaxExpandedObjects = std::uint64_t{1} << 22;

ErrorPtr plistReadError(const std::string& detail) {
  return Error::make(
      PropertyList::kErrorDomain, PropertyList::kReadErrorCode,
      Value::dictionary(
          {{kLocalizedDescriptionKey,
            "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
           {kPlistDebugDescriptionKey, detail}}));
}

ErrorPtr plistWriteError(const std::string& detail) {
  return Error::make(PropertyList::kErrorDomain, PropertyList::kWriteErrorCode,
                     Value::dictionary({{kLocalizedDescriptionKey, detail},
                                        {kPlistDebugDescriptionKey, detail}}));
}

struct PlistFree {
  void operator()(void* p) const {
    if (p) plist_free(p);
  }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t size) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
  return v;
}

// ---- guards run before libplist sees the bytes -----------------------------

// Binary plist: checks the trailer and offset table, then walks the object
// graph (iteratively) for cycles, nesting depth and expanded size. Returns ""
// when libplist may parse the bytes, else why not.
std::string checkBinaryShape(const std::uint8_t* p, std::size_t n) {
  if (n < 8 + 32) return "Binary property list is truncated.";
  const std::uint8_t* trailer = p + n - 32;
  const std::size_t offsetSize = trailer[6];
  const std::size_t refSize = trailer[7];
  const std::uint64_t numObjects = readBigEndian(trailer + 8, 8);
  const std::uint64_t top = readBigEndian(trailer + 16, 8);
  const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
  const std::size_t body = n - 32;
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) {
    return "Binary property list has a bad trailer.";
  }
  if (numObjects == 0 || top >= numObjects || tableOffset < 8 || tableOffset >= body ||
      numObjects > (body - tableOffset) / offsetSize) {
    return "Binary property list has a bad trailer.";
  }
  std::vector<std::uint64_t> offsets(numObjects);
  for (std::uint64_t i = 0; i < numObjects; ++i) {
    offsets[i] = readBigEndian(p + tableOffset + i * offsetSize, offsetSize);
    if (offsets[i] < 8 || offsets[i] >= body) return "Binary property list has a bad offset.";
  }

  // An object's length (elements, characters or bytes) from the low nibble of
  // its marker, or from the integer after it when the nibble is 0xF; `pos`
  // moves from the marker to the object's contents. False when the length's
  // own bytes run off the end.
  auto readLength = [&](std::uint8_t marker, std::uint64_t& pos, std::uint64_t& count) -> bool {
    count = marker & 0x0F;
    ++pos;
    if (count != 0x0F) return true;
    if (pos >= body || (p[pos] >> 4) != 0x1) return false;
    const std::size_t size = std::size_t{1} << (p[pos] & 0x0F);
    if (size > 8 || body - pos - 1 < size) return false;
    count = readBigEndian(p + pos + 1, size);
    pos += 1 + size;
    return true;
  };

  // The references an object holds (arrays, sets, dictionaries); false when
  // its header runs off the end.
  struct Refs {
    std::uint64_t start = 0, count = 0;
  };
  auto refsOf = [&](std::uint64_t object, Refs& refs) -> bool {
    std::uint64_t pos = offsets[object];
    const std::uint8_t marker = p[pos];
    const std::uint8_t type = marker >> 4;
    refs = Refs{};
    if (type != 0xA && type != 0xC && type != 0xD) return true;
    std::uint64_t count = 0;
    if (!readLength(marker, pos, count)) return false;
    if (type == 0xD) {
      if (count > body) return false;
      count *= 2;  // keys, then values
    }
    if (count > (body - pos) / refSize) return false;
    refs.start = pos;
    refs.count = count;
    return true;
  };

  // Whether a string object holds whole text (true for any other object): no
  // NUL character, which libplist would cut the text short at (silently for a
  // value; for a dictionary key it aborts the process, a failed assertion), and
  // in UTF-16 no unpaired surrogate, which libplist would silently drop.
  auto isWholeText = [&](std::uint64_t object) -> bool {
    std::uint64_t pos = offsets[object];
    const std::uint8_t marker = p[pos];
    const std::uint8_t type = marker >> 4;
    if (type != 0x5 && type != 0x6) return true;
    std::uint64_t count = 0;
    if (!readLength(marker, pos, count)) return false;
    const std::uint64_t unit = type == 0x6 ? 2 : 1;
    if (count > (body - pos) / unit) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint8_t* c = p + pos + i * unit;
      if (c[0] == 0 && (unit == 1 || c[1] == 0)) return false;
      if (unit == 2 && c[0] >= 0xD8 && c[0] <= 0xDF) {
        // A high surrogate followed by a low one is a pair; anything else is not.
        if (c[0] >= 0xDC || i + 1 >= count || c[2] < 0xDC || c[2] > 0xDF) return false;
        ++i;
      }
    }
    return true;
  };
  // A dictionary key must be a string of whole text.
  auto isGoodKey = [&](std::uint64_t object) -> bool {
    const std::uint8_t type = p[offsets[object]] >> 4;
    return (type == 0x5 || type == 0x6) && isWholeText(object);
  };

  enum : std::uint8_t { kUnseen, kOpen, kDone };
  std::vector<std::uint8_t> state(numObjects, kUnseen);
  std::vector<std::uint64_t> expanded(numObjects, 0);
  struct Frame {
    std::uint64_t object;
    Refs refs;
    std::uint64_t next;
    std::uint64_t total;
  };
  std::vector<Frame> stack;
  auto push = [&](std::uint64_t object) -> bool {
    if (!isWholeText(object)) return false;
    Frame f{object, {}, 0, 1};
    if (!refsOf(object, f.refs)) return false;
    state[object] = kOpen;
    stack.push_back(f);
    return true;
  };
  if (!push(top)) return "Binary property list has a bad object.";
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.refs.count) {
      const std::uint64_t child = readBigEndian(p + f.refs.start + f.next * refSize, refSize);
      const bool isKey = (p[offsets[f.object]] >> 4) == 0xD && f.next < f.refs.count / 2;
      ++f.next;
      if (child >= numObjects) return "Binary property list has a bad reference.";
      if (isKey && !isGoodKey(child)) return "Binary property list has a bad dictionary key.";
      if (state[child] == kOpen) return "Binary property list refers to itself.";
      if (state[child] == kDone) {
        f.total = std::min(f.total + expanded[child], kMaxExpandedObjects + 1);
        continue;
      }
      // Every frame on the stack is an open container.
      if (stack.size() > kMaxDepth + 1) return "Property list is nested too deeply.";
      if (!push(child)) return "Binary property list has a bad object.";
      continue;
    }
    const std::uint64_t object = f.object;
    const std::uint64_t total = f.total;
    stack.pop_back();
    state[object] = kDone;
    expanded[object] = total;
    if (!stack.empty()) {
      Frame& parent = stack.back();
      parent.total = std::min(parent.total + total, kMaxExpandedObjects + 1);
    }
  }
  if (expanded[top] > kMaxExpandedObjects) return "Property list holds too many objects.";
  return "";
}

// XML plist dates: years 0 to 9999 are all libplist reads back as written
// (it writes years below 1000 unpadded, "1-01-01T00:00:00Z").
constexpr std::int64_t kFirstXmlDate = -62167219200;  // 0000-01-01T00:00:00Z, since 1970
constexpr std::int64_t kLastXmlDate = 253402300799;   // 9999-12-31T23:59:59Z, since 1970

// Whether `tag` ("<date>", "<date/>", "<date attr>") opens a date element.
bool isDateElement(std::string_view tag) {
  if (!tag.starts_with("<date")) return false;
  const char next = tag.size() > 5 ? tag[5] : '>';
  return next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\r' ||
         next == '\n';
}

// The text of an XML date: Y[YYY]-MM-DDTHH:MM:SSZ, a real day of the
// proleptic Gregorian calendar, blanks allowed around it.
bool isXmlDateText(std::string_view t) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  auto number = [&](std::size_t minDigits, std::size_t maxDigits, int& out) {
    std::size_t n = 0;
    out = 0;
    while (n < t.size() && n < maxDigits && t[n] >= '0' && t[n] <= '9') {
      out = out * 10 + (t[n] - '0');
      ++n;
    }
    t.remove_prefix(n);
    return n >= minDigits;
  };
  auto literal = [&](char c) {
    if (t.empty() || t.front() != c) return false;
    t.remove_prefix(1);
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!(number(1, 4, year) && literal('-') && number(2, 2, month) && literal('-') &&
        number(2, 2, day) && literal('T') && number(2, 2, hour) && literal(':') &&
        number(2, 2, minute) && literal(':') && number(2, 2, second) && literal('Z') &&
        t.empty())) {
    return false;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day >= 1 && day <= days;
}

// XML plist: no NUL bytes, and the element nesting, counted on the raw text (comments, CDATA,
// processing instructions and declarations skipped). libplist's XML reader is
// iterative but freeing the tree is not, so depth is checked up front.
std::string checkXmlShape(std::string_view x) {
  // XML text never holds a NUL; libplist would cut a key short at one and
  // then abort on the mismatch.
  if (x.find('\0') != std::string_view::npos) return "XML property list holds a NUL byte.";
  std::size_t depth = 0;
  std::size_t i = 0;
  auto skipPast = [&](std::string_view end) {
    auto at = x.find(end, i);
    i = at == std::string_view::npos ? x.size() : at + end.size();
  };
  while ((i = x.find('<', i)) != std::string_view::npos) {
    std::string_view rest = x.substr(i);
    if (rest.starts_with("<!--")) {
      skipPast("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      skipPast("]]>");
    } else if (rest.starts_with("<?")) {
      skipPast("?>");
    } else if (rest.starts_with("<!")) {
      skipPast(">");
    } else if (rest.starts_with("</")) {
      if (depth > 0) --depth;
      skipPast(">");
    } else {
      auto close = x.find('>', i);
      if (close == std::string_view::npos) break;
      if (isDateElement(x.substr(i, close + 1 - i))) {
        // libplist reads whatever a date element holds as some date (garbage
        // text as 1970, a year past 9999 as a year long ago), so the text is
        // checked here and refused unless it is the exact form.
        const bool selfClosing = x[close - 1] == '/';
        const auto end = x.find('<', close + 1);
        if (selfClosing || end == std::string_view::npos ||
            !x.substr(end).starts_with("</date") ||
            !isXmlDateText(x.substr(close + 1, end - close - 1))) {
          return "XML property list holds a date that is not of the form YYYY-MM-DDTHH:MM:SSZ.";
        }
      }
      if (x[close - 1] != '/') {
        // <plist> and a leaf element add two levels to the containers.
        if (++depth > kMaxDepth + 2) return "Property list is nested too deeply.";
      }
      i = close + 1;
    }
  }
  return "";
}

// ---- plist_t -> Value ------------------------------------------------------

// A one-object binary plist holding the date `secondsSince2001`. libplist's
// own date constructor only takes whole seconds and microseconds, which would
// round the value; its binary reader keeps the double as it is.
PlistPtr exactDateNode(double secondsSince2001) {
  std::uint8_t bytes[8 + 9 + 1 + 32] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x33};
  std::uint64_t bits;
  std::memcpy(&bits, &secondsSince2001, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes[9 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  bytes[17] = 8;  // offset table: the one object sits at offset 8
  std::uint8_t* trailer = bytes + 18;
  trailer[6] = 1;    // offset size
  trailer[7] = 1;    // reference size
  trailer[15] = 1;   // one object
  trailer[23] = 0;   // the top object is object 0
  trailer[31] = 17;  // offset table at byte 17
  plist_t node = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes), sizeof bytes, &node);
  PlistPtr owned(node);
  if (!node || plist_get_node_type(node) != PLIST_DATE) return nullptr;
  return owned;
}

// The exact seconds since 2001 of a date node (see exactDateNode for why the
// binary form is used).
double dateSeconds(plist_t node) {
  PlistPtr copy(plist_copy(node));
  char* bin = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(copy.get(), &bin, &length);
  std::unique_ptr<char, void (*)(char*)> owned(bin, plist_to_bin_free);
  if (bin && length >= 17 && static_cast<std::uint8_t>(bin[8]) == 0x33) {
    std::uint64_t bits = readBigEndian(reinterpret_cast<const std::uint8_t*>(bin) + 9, 8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  // Whole seconds and microseconds; the sign of a date within a second of
  // the epoch is lost there, so ask for it.
  std::int32_t sec = 0, usec = 0;
  plist_get_date_val(node, &sec, &usec);
  double magnitude = std::fabs(static_cast<double>(sec)) + std::abs(usec) / 1e6;
  return plist_date_val_compare(node, 0, 0) < 0 ? -magnitude : magnitude;
}

// libplist keeps one 64-bit integer kind; a value above INT64_MAX is marked
// as unsigned (written in the 128-bit binary form), everything else reads as
// signed. The mark is not exposed, but the node comparison honours it.
Value integerValue(plist_t node) {
  std::uint64_t bits = 0;
  plist_get_uint_val(node, &bits);
  if (bits <= static_cast<std::uint64_t>(INT64_MAX)) {
    return Value(static_cast<std::int64_t>(bits));
  }
  PlistPtr signedForm(plist_new_uint(bits));
  if (plist_compare_node_value(node, signedForm.get())) {
    return Value(static_cast<std::int64_t>(bits));
  }
  return Value(bits);
}

Value fromPlist(plist_t node, std::size_t depth, std::string& failure) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: return integerValue(node);
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      std::string text(s ? s : "", s ? length : 0);
      // What is read must be writable again: text that is not valid UTF-8
      // (an ASCII string of a binary plist holding high bytes, a lone
      // surrogate) or that holds a NUL is refused.
      if (!PropertyList::canHoldText(text)) {
        failure = "Property list holds a string that is not valid UTF-8 text.";
        return Value();
      }
      return Value(std::move(text));
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* d = plist_get_data_ptr(node, &length);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(d);
      return Value(d ? pf::Data(bytes, bytes + length) : pf::Data());
    }
    case PLIST_DATE: return Value(Date::fromReferenceDate(dateSeconds(node)));
    case PLIST_ARRAY: {
      if (depth >= kMaxDepth) {
        failure = "Property list is nested too deeply.";
        return Value();
      }
      pf::Array items;
      items.reserve(plist_array_get_size(node));
      plist_array_iter iter = nullptr;
      plist_array_new_iter(node, &iter);
      for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(node, iter, &item);
        if (!item) break;
        Value v = fromPlist(item, depth + 1, failure);
        if (v.isNil()) break;
        items.push_back(std::move(v));
      }
      std::free(iter);
      if (!failure.empty()) return Value();
      return Value(std::move(items));
    }
    case PLIST_DICT: {
      if (depth >= kMaxDepth) {
        failure = "Property list is nested too deeply.";
        return Value();
      }
      pf::Dictionary dict;
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iter, &key, &item);
        std::unique_ptr<char, void (*)(void*)> ownedKey(key, std::free);
        if (!item) break;
        if (!PropertyList::canHoldText(key ? key : "")) {
          failure = "Property list holds a key that is not valid UTF-8 text.";
          break;
        }
        Value v = fromPlist(item, depth + 1, failure);
        if (v.isNil()) break;
        dict.set(key ? key : "", std::move(v));
      }
      std::free(iter);
      if (!failure.empty()) return Value();
      return Value(std::move(dict));
    }
    case PLIST_KEY:
    case PLIST_UID:
    case PLIST_NONE: break;
  }
  failure = "Property list holds a value of an unsupported type.";
  return Value();
}

// ---- Value -> plist_t ------------------------------------------------------

class Converter {
 public:
  explicit Converter(PlistFormat format) : format_(format) {}

  PlistPtr convert(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Bool: return PlistPtr(plist_new_bool(v.boolValue() ? 1 : 0));
      case Value::Kind::Int32:
      case Value::Kind::Int64:
        return PlistPtr(plist_new_uint(static_cast<std::uint64_t>(v.integerValue())));
      case Value::Kind::UInt64: return unsignedNode(v.unsignedLongLongValue());
      case Value::Kind::Float:
      case Value::Kind::Double: return PlistPtr(plist_new_real(v.doubleValue()));
      case Value::Kind::String:
        if (!PropertyList::canHoldText(v.string())) {
          return fail("Property list invalid for format: a string is not valid UTF-8 text");
        }
        return PlistPtr(plist_new_string(v.string().c_str()));
      case Value::Kind::Data: {
        static const char empty = 0;
        const auto& bytes = v.data();
        return PlistPtr(plist_new_data(
            bytes.empty() ? &empty : reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      }
      case Value::Kind::Date: {
        if (format_ == PlistFormat::Xml && !xmlCanHoldDate(v.date())) {
          return fail(
              "Property list invalid for format: a date outside the years 0 to 9999 has no XML "
              "form");
        }
        auto node = exactDateNode(v.date().sinceReferenceDate());
        if (!node) return fail("Property list invalid for format: bad date");
        return node;
      }
      case Value::Kind::Array: return array(v);
      case Value::Kind::Dictionary: return dictionary(v);
      case Value::Kind::Nil:
      case Value::Kind::Null:
      case Value::Kind::Object: break;
    }
    return fail(std::string("Property list invalid for format: a ") + Value::kindName(v.kind()) +
                " cannot be stored in a property list");
  }

  const std::string& failure() const { return failure_; }

 private:
  PlistPtr fail(std::string message) {
    if (failure_.empty()) failure_ = std::move(message);
    return nullptr;
  }

  // libplist marks an integer as unsigned only when it parses one above
  // INT64_MAX, so such a value is made through its XML reader.
  PlistPtr unsignedNode(std::uint64_t n) {
    if (n <= static_cast<std::uint64_t>(INT64_MAX)) return PlistPtr(plist_new_uint(n));
    const std::string xml =
        "<plist version=\"1.0\"><integer>" + std::to_string(n) + "</integer></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
    PlistPtr owned(node);
    if (!node || plist_get_node_type(node) != PLIST_UINT) {
      return fail("Property list invalid for format: unsigned integer");
    }
    return owned;
  }

  // Containers are shared references, so code can build one that holds
  // itself; converting that would never end.
  bool enter(const void* container) {
    if (std::find(path_.begin(), path_.end(), container) != path_.end()) {
      fail("Property list invalid for format: a container holds itself");
      return false;
    }
    path_.push_back(container);
    return true;
  }

  PlistPtr array(const Value& v) {
    auto items = v.arrayRef();
    if (!enter(items.get())) return nullptr;
    PlistPtr node(plist_new_array());
    for (const Value& item : *items) {
      PlistPtr child = convert(item);
      if (!child) return nullptr;
      plist_array_append_item(node.get(), child.release());
    }
    path_.pop_back();
    return node;
  }

  PlistPtr dictionary(const Value& v) {
    auto dict = v.dictionaryRef();
    if (!enter(dict.get())) return nullptr;
    PlistPtr node(plist_new_dict());
    for (const auto& [key, item] : *dict) {
      if (!PropertyList::canHoldText(key)) {
        return fail("Property list invalid for format: a key is not valid UTF-8 text");
      }
      PlistPtr child = convert(item);
      if (!child) return nullptr;
      plist_dict_set_item(node.get(), key.c_str(), child.release());
    }
    path_.pop_back();
    return node;
  }

  // The XML form holds whole seconds (libplist cuts the fraction off toward
  // the reference date) of the years 0 to 9999.
  static bool xmlCanHoldDate(Date d) {
    const double since2001 = d.sinceReferenceDate();
    if (!std::isfinite(since2001)) return false;
    const double written = std::trunc(since2001) + Date::kReferenceDateOffset;
    return written >= static_cast<double>(kFirstXmlDate) &&
           written <= static_cast<double>(kLastXmlDate);
  }

  PlistFormat format_;
  std::vector<const void*> path_;
  std::string failure_;
};

}  // namespace

Value PropertyList::read(const Data& bytes, ErrorPtr* error, PlistFormat* format) {
  if (error) *error = nullptr;
  auto failed = [&](const std::string& detail) {
    if (error) *error = plistReadError(detail);
    return Value();
  };
  if (bytes.empty()) return failed("Property list is empty.");
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return failed("Property list is too large.");
  }
  const char* text = reinterpret_cast<const char*>(bytes.data());
  const auto length = static_cast<std::uint32_t>(bytes.size());
  const bool binary = bytes.size() >= 8 && std::memcmp(text, "bplist00", 8) == 0;

  std::string problem = binary ? checkBinaryShape(bytes.data(), bytes.size())
                               : checkXmlShape(std::string_view(text, bytes.size()));
  if (!problem.empty()) return failed(problem);

  plist_t root = nullptr;
  if (binary) {
    plist_from_bin(text, length, &root);
  } else {
    plist_from_xml(text, length, &root);
  }
  PlistPtr owned(root);
  if (!root) {
    return failed(binary ? "Binary property list could not be parsed."
                         : "XML property list could not be parsed.");
  }
  std::string failure;
  Value v = fromPlist(root, 0, failure);
  if (v.isNil()) return failed(failure.empty() ? "Property list could not be read." : failure);
  if (format) *format = binary ? PlistFormat::Binary : PlistFormat::Xml;
  return v;
}

Data PropertyList::write(const Value& v, PlistFormat format, ErrorPtr* error) {
  if (error) *error = nullptr;
  Converter converter(format);
  PlistPtr root = converter.convert(v);
  if (!root) {
    if (error) *error = plistWriteError(converter.failure());
    return {};
  }
  char* out = nullptr;
  std::uint32_t length = 0;
  Data result;
  if (format == PlistFormat::Binary) {
    plist_to_bin(root.get(), &out, &length);
    if (out) result.assign(out, out + length);
    plist_to_bin_free(out);
  } else {
    plist_to_xml(root.get(), &out, &length);
    if (out) result.assign(out, out + length);
    plist_to_xml_free(out);
  }
  if (result.empty() && error) *error = plistWriteError("Property list could not be written.");
  return result;
}

bool PropertyList::canHoldText(std::string_view s) {
  return s.find('\0') == std::string_view::npos && text::isValidUtf8(s);
}

}  // namespace pf
