// The XML reader: a forward text scanner that finds each property's element
// by name and reads it by the property's declared class. It is no XML parser:
// it matches tag texts, so a name also finds a longer tag that begins with
// it, and nothing is ever resolved outside the text (no entities beyond the
// five standard ones, no DTDs).
#include <algorithm>
#include <cmath>
#include <string>

#include "auth/NSObject+ObjectMap.h"
#include "auth/internal/ObjectMapInternal.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"

namespace auth::ObjectMap {

namespace {

// True for the blanks and line breaks the scanner passes over (the
// platform's whitespace-and-newline set).
bool isSkippable(char32_t c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point at `pos` of UTF-8 text; `length` gets its byte count
// (1 for a broken sequence, which is no blank).
char32_t codePointAt(std::string_view text, std::size_t pos, std::size_t& length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(pos);
  length = 1;
  if (first < 0x80) return first;
  std::size_t need = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0 ? 1 : 0;
  if (need == 0 || pos + need >= text.size()) return 0xFFFD;
  char32_t c = first & (0x3F >> need);
  for (std::size_t i = 1; i <= need; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  length = need + 1;
  return c;
}

// The platform's scanner, as far as the reader uses it.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool atEnd() {
    skipBlanks();
    return pos_ >= text_.size();
  }
  // Advances to the next occurrence of `x`, or to the end.
  void skipTo(std::string_view x) { (void)takeUpTo(x); }
  // The text up to the next occurrence of `x` (or the end), advancing there;
  // "" when nothing lies before it.
  std::string takeUpTo(std::string_view x) {
    skipBlanks();
    std::size_t found = text_.find(x, pos_);
    if (found == std::string_view::npos) found = text_.size();
    std::string taken(text_.substr(pos_, found - pos_));
    pos_ = found;
    return taken;
  }
  // Advances past `x` when it comes next.
  bool consume(std::string_view x) {
    skipBlanks();
    if (text_.substr(pos_, x.size()) != x) return false;
    pos_ += x.size();
    return true;
  }

 private:
  void skipBlanks() {
    while (pos_ < text_.size()) {
      std::size_t length = 0;
      if (!isSkippable(codePointAt(text_, pos_, length))) return;
      pos_ += length;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// What one read may still do. Every property scans its object's whole text,
// so nested elements are read again for each array property whose search
// reaches them, and crafted text could make that exponential. A real
// document has one "<" per object it holds, so the read makes at most that
// many objects; past them, further objects are taken as absent.
struct Read {
  std::size_t objectsLeft = 0;
};

std::shared_ptr<pf::Object> readXMLObject(std::string_view className, std::string_view xml,
                                          std::size_t depth, Read& read);

pf::Value readXMLArray(Scanner& scanner, std::string_view name, std::size_t depth, Read& read) {
  pf::Value out = pf::Value::array();
  std::string inner = scanner.takeUpTo("</" + std::string(name));
  Scanner head(inner);
  head.consume("<");
  const std::string child = head.takeUpTo(">");
  const std::string open = "<" + child;
  const std::string close = "</" + child;
  Scanner items(inner);
  while (!items.atEnd()) {
    items.skipTo(open);
    items.skipTo(">");
    items.consume(">");
    std::string value = items.takeUpTo(close);
    if (child == "string") {
      out.push(pf::Value(internal::unescapeText(value)));
    } else if (auto object = readXMLObject(child, value, depth + 1, read)) {
      out.push(pf::Value(object));
    }
    items.consume(close);
    items.skipTo(">");
    items.consume(">");
  }
  return out;
}

pf::Value readNumber(const std::string& text) {
  if (text == "true") return pf::Value(true);
  if (text == "false") return pf::Value(false);
  return pf::Value(pf::text::floatValue(text));
}

pf::Value nodeValue(const pf::Value& prototype, std::string_view name, std::string_view xml,
                    std::size_t depth, Read& read) {
  if (depth > kMaxDepth) return pf::Value();
  Scanner scanner(xml);
  scanner.skipTo("<" + std::string(name));
  scanner.skipTo(">");
  scanner.consume(">");
  if (prototype.isArray()) return readXMLArray(scanner, name, depth, read);
  if (prototype.isNumber()) return readNumber(scanner.takeUpTo("</"));
  if (prototype.isString()) {
    std::string text = scanner.takeUpTo("</");
    if (text.find_first_of("<>") != std::string::npos) return pf::Value("");
    return pf::Value(internal::unescapeText(text));
  }
  if (prototype.isDate()) {
    auto date = internal::parseUtcDateText(scanner.takeUpTo("</"));
    return date ? pf::Value(*date) : pf::Value();
  }
  if (prototype.isData()) return pf::Value(base64DataFromString(scanner.takeUpTo("</")));
  // A model object: of the element's class when the prototype is one of
  // those, else of the prototype's own class.
  std::string inner = scanner.takeUpTo("</" + std::string(name));
  std::string className;
  if (auto object = prototype.object()) {
    const pf::rt::ClassInfo* cls = object->classInfo();
    className = cls && cls->isSubclassOf(name) ? std::string(name) : nameOfClass(*object);
  } else if (prototype.isDictionary()) {
    className = "NSDictionary";
  }
  auto object = readXMLObject(className, inner, depth + 1, read);
  return object ? pf::Value(object) : pf::Value();
}

// The prototype that reads a property of the named type, nil for a type the
// reader does not read.
pf::Value prototypeFor(std::string_view typeName) {
  if (typeName == "NSString") return pf::Value("");
  if (typeName == "NSDate") return pf::Value(pf::Date{pf::Clock::now()});
  if (typeName == "NSNumber") return pf::Value(0.0f);
  if (typeName == "NSArray") return pf::Value::array();
  if (typeName == "NSDictionary") return pf::Value::dictionary();
  if (typeName == "NSData") return pf::Value(pf::Data{});
  return pf::Value();
}

std::shared_ptr<pf::Object> readXMLObject(std::string_view className, std::string_view xml,
                                          std::size_t depth, Read& read) {
  if (depth > kMaxDepth || read.objectsLeft == 0) return nullptr;
  std::shared_ptr<pf::Object> object = pf::rt::createInstance(className);
  if (!object) return nullptr;
  --read.objectsLeft;
  pf::Value map = propertyDictionary(*object);
  for (const std::string& key : map.keys()) {
    const pf::rt::FieldInfo* field = internal::declaredProperty(*object, key);
    if (!field) continue;
    std::string type = typeFromProperty(*field);
    if (type.size() < 5) continue;  // scalars and untyped objects are never read from XML
    pf::Value prototype = prototypeFor(std::string_view(type).substr(3, type.size() - 4));
    if (prototype.isNil()) continue;
    pf::Value value = nodeValue(prototype, key, xml, depth, read);
    if (!value.isNil()) internal::assignByName(*object, key, value);
  }
  return object;
}

Read readOf(std::string_view xml) {
  return Read{1 + static_cast<std::size_t>(std::count(xml.begin(), xml.end(), '<'))};
}

}  // namespace

std::shared_ptr<pf::Object> objectOfClassFromXML(std::string_view className, std::string_view xml) {
  Read read = readOf(xml);
  return readXMLObject(className, xml, 1, read);
}

pf::Value getNodeValue(const pf::Value& prototype, std::string_view name, std::string_view xml) {
  Read read = readOf(xml);
  return nodeValue(prototype, name, xml, 1, read);
}

}  // namespace auth::ObjectMap
