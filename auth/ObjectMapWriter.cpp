// The writers: any model object to a dictionary of plain values by
// reflection, and that dictionary to pretty JSON, to an XML document named
// after the object's class, or to a SOAP 1.1 envelope.
#include <algorithm>
#include <string>
#include <vector>

#include "auth/NSObject+ObjectMap.h"
#include "auth/internal/ObjectMapInternal.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/XMLEscaping.h"

namespace auth::ObjectMap {

namespace {

constexpr const char* kNamespaceSetting = "HUESOAPNamespace";
constexpr const char* kDefaultNamespace = "http://tempuri.org/";

// The objects and arrays being converted, outermost first: one met again is
// a cycle, and the walk never goes deeper than kMaxDepth.
struct Walk {
  // Addresses only, in step with the recursion. An object reached twice through siblings is
  // converted twice; only one that is its own ancestor is refused.
  std::vector<const void*> path;

  // A refusal leaves the path as it was, so a caller calls leave() only after enter() has returned
  // true. Popping after a refusal would take an ancestor off the path and hide a cycle.
  bool enter(const void* item) {
    if (path.size() >= kMaxDepth || std::find(path.begin(), path.end(), item) != path.end()) {
      return false;
    }
    path.push_back(item);
    return true;
  }
  void leave() { path.pop_back(); }
};

pf::Value convertObject(const pf::Value& value, Walk& walk);

pf::Value convertArray(const pf::Value& array, Walk& walk) {
  pf::Value out = pf::Value::array();
  // A refused array stays in the result as an empty array, so its place in the parent is kept and
  // the conversion as a whole still succeeds.
  if (!walk.enter(array.arrayRef().get())) return out;
  for (std::size_t i = 0; i < array.count(); ++i) {
    pf::Value element = array.at(i);
    if (element.isArray()) {
      out.push(convertArray(element, walk));
    } else if (element.isDate()) {
      // Dates turn into text here, so the JSON and XML writers see an ordinary string.
      out.push(pf::Value(dateForObject(element.date())));
    } else if (isSystemObject(element)) {
      out.push(element);
    } else {
      out.push(convertObject(element, walk));
    }
  }
  walk.leave();
  return out;
}

// Model objects come last because convertObject is the fallback for whatever no earlier test
// claims. Data becomes Base64 text, or an empty text when the encoder returns nothing.
pf::Value convertProperty(const pf::Value& value, Walk& walk) {
  if (value.isArray()) return convertArray(value, walk);
  if (value.isDate()) return pf::Value(dateForObject(value.date()));
  if (isSystemObject(value)) return value;
  if (value.isData()) return pf::Value(encodeBase64WithData(value.data()).value_or(""));
  return convertObject(value, walk);
}

// Platform values other than texts, numbers, dates, data and arrays (nil,
// null, dictionaries) declare no properties: they convert to an empty
// dictionary, as does an object met again on its own path.
pf::Value convertObject(const pf::Value& value, Walk& walk) {
  pf::Value out = pf::Value::dictionary();
  // This shared pointer keeps the object alive while its bare address is on the path.
  std::shared_ptr<pf::Object> object = value.object();
  if (!object || !walk.enter(object.get())) return out;
  pf::Value names = propertiesArrayFromObject(value);
  for (std::size_t i = 0; i < names.count(); ++i) {
    const std::string name = names.at(i).string();
    out.set(name, convertProperty(pf::rt::valueForKey(*object, name), walk));
  }
  walk.leave();
  return out;
}

// Lists a class's own fields first, then those of each superclass up to, but not including, the
// root class. With C derived from B and B from the root class, the order is C's names, then B's.
void appendNames(const pf::rt::ClassInfo& cls, pf::Value& names) {
  for (const auto& field : cls.fields) names.push(pf::Value(field.name));
  if (!cls.superclass || cls.superclass->name == internal::kRootClassName) return;
  // Listing the superclass's names goes through a new object of it, as the
  // platform's mapper does; a class that cannot be made is read from its table.
  if (std::shared_ptr<pf::Object> parent = cls.superclass->create()) {
    // This comes back to appendNames with the parent's class, so each level of the hierarchy
    // creates one short-lived instance that serves only to list names.
    pf::Value inherited = propertiesArrayFromObject(pf::Value(parent));
    for (std::size_t i = 0; i < inherited.count(); ++i) names.push(inherited.at(i));
  } else {
    appendNames(*cls.superclass, names);
  }
}

std::string openTag(std::string_view name) { return "<" + std::string(name) + ">"; }
std::string closeTag(std::string_view name) { return "</" + std::string(name) + ">"; }

// The search resumes where the last match was cut, so repeated prefixes all go:
// "ArrayOfArrayOfItem" becomes "ArrayOfItem", then "Item". The text to remove must not be empty,
// or the loop would find it at the same place for ever.
std::string removeAll(std::string text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
  return text;
}

std::string entriesOf(const pf::Value& dictionary, std::size_t depth);

// The content of an element holding `value`.
std::string contentOf(const pf::Value& value, std::string_view key, std::size_t depth) {
  // The XML side has no cycle check, so this limit is what ends the recursion for a dictionary
  // handed in by a caller. Each array or dictionary costs one level, as in Walk, so a dictionary
  // made by convertObject fits within it.
  if (depth > kMaxDepth) return "";
  // Dates and data reach this point only in dictionaries that callers supply; converted ones
  // already carry them as text.
  if (value.isDate()) return internal::utcDateText(value.date());
  if (value.isData()) return encodeBase64WithData(value.data()).value_or("");
  if (value.isArray()) {
    // The elements take their tag from the array's key: an array of numbers under "ArrayOfItem" is
    // written as a row of Item elements inside the ArrayOfItem element. Nested arrays get the
    // shortened tag as their key.
    std::string tag = removeAll(std::string(key), "ArrayOf");
    std::string out;
    for (std::size_t i = 0; i < value.count(); ++i) {
      pf::Value element = value.at(i);
      // Texts use the fixed element name "string" whatever the key is. The XML reader looks for
      // that name to tell a list of texts from a list of objects.
      if (element.isString()) {
        out += "<string>" + pf::xml::escapeText(element.string()) + "</string>";
      } else {
        out += openTag(tag) + contentOf(element, tag, depth + 1) + closeTag(tag);
      }
    }
    return out;
  }
  if (value.isDictionary()) return entriesOf(value, depth + 1);
  if (value.isString()) return pf::xml::escapeText(value.string());
  if (value.isNumber()) return value.stringValue();
  // Nil, null and other values have no content, but the caller still writes their opening and
  // closing tags.
  return "";
}

std::string entriesOf(const pf::Value& dictionary, std::size_t depth) {
  std::string out;
  if (!dictionary.isDictionary() || depth > kMaxDepth) return out;
  for (const auto& [key, value] : *dictionary.dictionaryRef()) {
    out += openTag(key) + contentOf(value, key, depth) + closeTag(key);
  }
  return out;
}

std::string soapNamespace() {
  // Read for each envelope, so a changed setting counts from the next one. A value that is not a
  // text gives way to the default.
  pf::Value setting = pf::Settings::value(kNamespaceSetting);
  return setting.isString() ? setting.string() : kDefaultNamespace;
}

// One part of the envelope: the receiver's Header or Body element (named
// after its object's class) around the entries of its converted dictionary.
std::string soapPart(const pf::Object& receiver, const pf::Value& converted, const char* key) {
  std::string out;
  // The class name has to come from the live receiver, because the converted dictionary no longer
  // knows it. When the part yields no object, the entries are written without a surrounding class
  // element.
  pf::Value part = pf::rt::valueForKey(receiver, key);
  std::string className;
  if (auto object = part.object()) className = nameOfClass(*object);
  if (!className.empty()) out += openTag(className);
  out += entriesOf(converted, 1);
  if (!className.empty()) out += closeTag(className);
  return out;
}

pf::Data bytesOf(const std::string& text) { return pf::Data(text.begin(), text.end()); }

}  // namespace

bool isArray(const pf::Value& value) { return value.isArray(); }
bool isArray(const pf::Object& object, std::string_view key) {
  return isArray(pf::rt::valueForKey(object, key));
}
bool isSystemObject(const pf::Value& value) { return value.isString() || value.isNumber(); }
bool isSystemObject(const pf::Object& object, std::string_view key) {
  return isSystemObject(pf::rt::valueForKey(object, key));
}
bool isDate(const pf::Value& value) { return value.isDate(); }
bool isData(const pf::Value& value) { return value.isData(); }

pf::Value propertiesArrayFromObject(const pf::Value& object) {
  pf::Value names = pf::Value::array();
  std::shared_ptr<pf::Object> target = object.object();
  if (!target) return names;
  if (const pf::rt::ClassInfo* cls = target->classInfo()) appendNames(*cls, names);
  return names;
}

// The walk is new for each call and the top object is its first entry, so a reference back to the
// top is cut like any other cycle.
pf::Value dictionaryWithPropertiesOfObject(const pf::Value& object) {
  Walk walk;
  return convertObject(object, walk);
}

pf::Value dictionaryWithPropertiesOfObject(const pf::Object& object) {
  // The conversion reads through shared references; an object that is not
  // held by one is wrapped for the call without being owned.
  std::shared_ptr<pf::Object> held = std::const_pointer_cast<pf::Object>(
      std::shared_ptr<const pf::Object>(std::shared_ptr<const pf::Object>(), &object));
  // The wrapper is non-null but owns nothing, so it must not outlive the call. The result is built
  // from new dictionaries and arrays and does not hold it.
  return dictionaryWithPropertiesOfObject(pf::Value(held));
}

pf::Value arrayForObject(const pf::Value& array) {
  Walk walk;
  return convertArray(array, walk);
}

std::string dateForObject(pf::Date date) { return internal::utcDateText(date); }

std::optional<pf::Data> JSONData(const pf::Object& object) {
  std::optional<std::string> text = JSONString(object);
  if (!text) return std::nullopt;
  return bytesOf(*text);
}

std::optional<std::string> JSONString(const pf::Object& object) {
  pf::JSONWriteOptions options;
  options.pretty = true;
  pf::ErrorPtr error;
  std::string text =
      pf::JSONSerialization::write(dictionaryWithPropertiesOfObject(object), &error, options);
  // Both a reported error and an empty text count as failure; JSONData passes that on as nullopt.
  // Cycles do not lead here, since the conversion has already cut them.
  if (error || text.empty()) return std::nullopt;
  return text;
}

std::string XMLString(const pf::Object& object) {
  return xmlStringForSelfDictionary(object, dictionaryWithPropertiesOfObject(object));
}

pf::Data XMLData(const pf::Object& object) { return bytesOf(XMLString(object)); }

std::string SOAPString(const pf::Object& object) {
  return soapStringFroDictionary(object, dictionaryWithPropertiesOfObject(object));
}

pf::Data SOAPData(const pf::Object& object) { return bytesOf(SOAPString(object)); }

// The receiver supplies only the name of the root element; the content comes entirely from the
// dictionary.
std::string xmlStringForSelfDictionary(const pf::Object& receiver, const pf::Value& dictionary) {
  const std::string name = nameOfClass(receiver);
  return "<?xml version=\"1.0\"?>" + openTag(name) + entriesOf(dictionary, 1) + closeTag(name);
}

std::string soapStringFroDictionary(const pf::Object& receiver, const pf::Value& dictionary) {
  // The namespace is escaped because it comes from a setting and stands inside a quoted attribute,
  // where a quote mark would end it early.
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
      " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
      " xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
      " xmlns=\"" + pf::xml::escapeAttribute(soapNamespace()) + "\">";
  pf::Value header = dictionary.get("Header");
  if (!header.isNil()) {
    // A nil Header property converts to an empty dictionary, not to nil, so the converted value
    // cannot show that the header is absent. The receiver is asked instead, and then no header
    // element is written.
    bool hasHeader = !pf::rt::valueForKey(receiver, "Header").isNil();
    if (hasHeader) out += "<soap:Header>";
    out += soapPart(receiver, header, "Header");
    if (hasHeader) out += "</soap:Header>";
  }
  pf::Value body = dictionary.get("Body");
  // Body has no such check: a declared but nil Body still gives an empty body element, which SOAP
  // 1.1 requires, whereas Header is optional.
  if (!body.isNil()) out += "<soap:Body>" + soapPart(receiver, body, "Body") + "</soap:Body>";
  return out + "</soap:Envelope>";
}

// Gives a bare run of elements, with no XML declaration and no root element.
std::string xmlStringForDictionary(const pf::Value& dictionary) { return entriesOf(dictionary, 1); }

// Returns only what goes inside the key's element, not its tags. The key still matters, since
// array elements are named after it.
std::string xmlStringForDictionaryKey(const pf::Value& dictionary, std::string_view key) {
  return contentOf(dictionary.get(key), key, 1);
}

}  // namespace auth::ObjectMap
