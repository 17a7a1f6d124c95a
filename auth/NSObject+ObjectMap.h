// ObjectMap — the authorisation SDK's object mapper: model objects read from
// parsed JSON and from XML text, and written as dictionaries, JSON, XML and
// SOAP envelopes, with no per-class code. A model class takes part through
// the runtime's field table (platform/runtime/Runtime.h) and its registration
// by name (pf::rt::registerClass): its declared fields are its properties,
// their type codes decide how values are read and written.
//
// Conventions of a model class:
//   * an input key "description" lands in a property named `description_mine`;
//   * a Dict field named `propertyArrayMap` maps an input key to the class
//     name of the objects inside that key's arrays;
//   * a class that reads input keys into differently named properties derives
//     from ObjectMap::PropertyMapping as well.
//
// Stateless apart from each object's associated `getpropertyArrayMap`
// dictionary: every call runs on the caller's thread. Hostile input is
// bounded: values nested deeper than kMaxDepth are taken as absent, and an
// object met again on its own path is written as an empty dictionary.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Runtime.h"

namespace auth {

namespace ObjectMap {

// Nesting past this many levels reads as absent and writes as empty.
inline constexpr std::size_t kMaxDepth = 64;

// The date text of the readers and writers: UTC, milliseconds.
inline constexpr const char* kDatePattern = "yyyy-MM-dd'T'HH:mm:ss.SSS";

// ---------------------------------------------------------------------------
// Property maps and declared types
// ---------------------------------------------------------------------------

// A model class whose input keys differ from its property names returns its
// own map {input key: property name}; it may start from the default,
// ObjectMap::propertyDictionary(classInfoStatic()).
class PropertyMapping {
 public:
  virtual ~PropertyMapping() = default;
  virtual pf::Value propertyDictionary() const = 0;
};

// {name: name} of the properties the class declares, then those of its
// superclasses, stopping below the root class ("NSObject"): the default map,
// as applied to a class object.
pf::Value propertyDictionary(const pf::rt::ClassInfo& cls);
// The object's map: its own PropertyMapping when it has one, else the
// default of its class (an empty dictionary for an object without a table).
pf::Value propertyDictionary(const pf::Object& object);

// The type name of a property the object's class declares itself
// ("NSString", "id", "i", ...); nothing for an inherited or unknown name.
std::optional<std::string> classOfPropertyNamed(const pf::Object& object, std::string_view name);
// The type attribute of a declared property: `T@"NSDate"`, `TB`, `T@`.
std::string typeFromProperty(const pf::rt::FieldInfo& property);
// The type name of a declared property: the class name of `T@"Name"`, "id"
// for a bare `T@`, the scalar code after "T" otherwise, "" without a "T"
// attribute. The second form reads an attribute text.
std::string propertyTypeName(const pf::rt::FieldInfo& property);
std::string propertyTypeName(std::string_view attributes);
// The runtime name of the object's class (of the class itself).
std::string nameOfClass(const pf::Object& object);
std::string nameOfClass(const pf::rt::ClassInfo& cls);

// The object's own mutable dictionary, kept with it under the key
// "propertyArrayMap" and made empty on first use: the same dictionary on
// every call for one object.
pf::Value getpropertyArrayMap(const pf::Object& object);

// Copies every mapped property of `source` into `receiver` when both are of
// the same class (nil values included); otherwise changes nothing. Never
// writes `error`. Returns the receiver.
pf::Object& initWithObject(pf::Object& receiver, const pf::Object& source, pf::ErrorPtr* error);

// {key: value} of the object's mapped properties; nil values are left out,
// scalar properties read as numbers.
pf::Value objectDictionary(const pf::Object& object);

// ---------------------------------------------------------------------------
// Reading (JSON values that a parser has made, XML text)
// ---------------------------------------------------------------------------

// A new object of the named class filled from a JSON dictionary by its
// property map; null for anything but a dictionary or an unknown class.
//   * a nested dictionary becomes an object of the property's declared class
//     (nil when the class declares no type for it);
//   * an array is read by arrayMapFromArray with the class name that
//     propertyArrayMap gives for the key (skipped when the class has no
//     propertyArrayMap property);
//   * a date property takes a number as milliseconds since 1970, a text in
//     kDatePattern (UTC), anything else as nil;
//   * null sets nil; a scalar property keeps its value when given null or a
//     container, and converts numbers and numeric texts.
std::shared_ptr<pf::Object> objectOfClassFromJSON(std::string_view className,
                                                  const pf::Value& json);

// A new array with one element per element of `array` (nil gives an empty
// array): a dictionary becomes an object of `elementClassName` ("" for none:
// the element is left out) read by the looser rule of arrays (any key that
// names a declared property, the key itself as property, null set as the
// null object); a nested array is read the same way; anything else stays.
pf::Value arrayMapFromArray(const pf::Value& array, std::string_view elementClassName);
// The same.
pf::Value arrayFromJSON(const pf::Value& array, std::string_view elementClassName);

// A new object of the named class whose text, number, date, data and array
// properties are read from the elements of `xml` named after them (see
// getNodeValue); null for an unknown class. Class names taken from the text
// (array children) resolve only among the registered classes.
std::shared_ptr<pf::Object> objectOfClassFromXML(std::string_view className, std::string_view xml);

// The value of the first element of `xml` whose tag begins with `name`, read
// as `prototype`'s kind says: an array of texts ("string" children) or of
// objects named after the children; a number ("true", "false", else the
// leading number as single precision, 0 without one); a text (entities
// decoded; "" when it holds a raw "<" or ">"); a date in kDatePattern (UTC);
// Base64 data; an object of the element's class. An absent element reads as
// "", 0, empty data, an empty array, and nil for a date.
pf::Value getNodeValue(const pf::Value& prototype, std::string_view name, std::string_view xml);

// Base64 (RFC 4648 alphabet) to bytes: other characters are skipped, the
// first "=" ends the text, an unfinished group without "=" is dropped.
pf::Data base64DataFromString(std::string_view text);

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// The object's properties converted to plain values: texts and numbers as
// they are, dates as kDatePattern text in UTC, data as Base64 ("" when
// empty), arrays converted element by element, anything else (nil and
// dictionaries included) as the converted dictionary of its own properties.
// Every superclass below the root class is instantiated once to list its
// properties.
pf::Value dictionaryWithPropertiesOfObject(const pf::Value& object);
pf::Value dictionaryWithPropertiesOfObject(const pf::Object& object);
// The property names of the object's class and its superclasses, own first
// (a name declared again lower down appears twice); empty for nil.
pf::Value propertiesArrayFromObject(const pf::Value& object);
// A new array of the converted elements of `array`.
pf::Value arrayForObject(const pf::Value& array);
// kDatePattern text in UTC.
std::string dateForObject(pf::Date date);

// Pretty-printed JSON of the object's converted dictionary; nothing when the
// JSON writer refuses a value.
std::optional<pf::Data> JSONData(const pf::Object& object);
std::optional<std::string> JSONString(const pf::Object& object);

// `<?xml version="1.0"?>` and a root element named after the object's class
// holding one element per converted property, with no line breaks. Element
// text escapes "&", "<" and ">".
std::string XMLString(const pf::Object& object);
pf::Data XMLData(const pf::Object& object);

// A SOAP 1.1 envelope of a SOAPObject's Header and Body (each an element
// named after its object's class). The default namespace is the setting
// "HUESOAPNamespace".
std::string SOAPString(const pf::Object& object);
pf::Data SOAPData(const pf::Object& object);

std::string xmlStringForSelfDictionary(const pf::Object& receiver, const pf::Value& dictionary);
std::string soapStringFroDictionary(const pf::Object& receiver, const pf::Value& dictionary);
// Every entry of the dictionary as an element.
std::string xmlStringForDictionary(const pf::Value& dictionary);
// The content of the element for `key`: a date as its text, data as Base64,
// an array as one element per item (texts as "string" elements, others named
// after the key without "ArrayOf"), a dictionary as its entries, anything
// else as its text form (booleans 1 and 0).
std::string xmlStringForDictionaryKey(const pf::Value& dictionary, std::string_view key);

// Base64 text (padded, no line breaks); nothing for empty data.
std::optional<std::string> encodeBase64WithData(const pf::Data& data);

// Type tests of the conversion. The key forms test the object's value for
// the key.
bool isArray(const pf::Object& object, std::string_view key);
bool isArray(const pf::Value& value);
bool isSystemObject(const pf::Object& object, std::string_view key);
bool isSystemObject(const pf::Value& value);  // a text or a number
bool isDate(const pf::Value& value);
bool isData(const pf::Value& value);

}  // namespace ObjectMap

}  // namespace auth
