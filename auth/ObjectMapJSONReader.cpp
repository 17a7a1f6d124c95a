// The JSON readers: model objects from values that a JSON parser has made.
// The object reader goes by the class's property map; objects inside arrays
// go by a looser rule of their own (any key naming a declared property).
#include <string>

#include "auth/NSObject+ObjectMap.h"
#include "auth/internal/ObjectMapInternal.h"

namespace auth::ObjectMap {

namespace {

constexpr const char* kDateType = "T@\"NSDate\"";
constexpr const char* kArrayMapProperty = "propertyArrayMap";

std::string lookupKey(const std::string& key) {
  return key == "description" ? key + "_mine" : key;
}

// What a date property receives: a number is milliseconds since 1970, a text
// is read in the writers' form, anything else (null included) is nil.
pf::Value dateValue(const pf::Value& value) {
  if (value.isDate()) return value;
  if (value.isNumber()) return pf::Value(pf::Date{value.doubleValue() / 1000.0});
  if (value.isString()) {
    if (auto date = internal::parseUtcDateText(value.string())) return pf::Value(*date);
  }
  return pf::Value();
}

bool isDateProperty(const pf::rt::FieldInfo& field) { return typeFromProperty(field) == kDateType; }

// The element class that the object's propertyArrayMap names for `key`.
std::string elementClassFor(const pf::Object& object, const std::string& key) {
  pf::Value name = pf::rt::valueForKeyPath(object, std::string(kArrayMapProperty) + "." + key);
  return name.isString() ? name.string() : std::string();
}

std::shared_ptr<pf::Object> readObject(std::string_view className, const pf::Value& json,
                                       std::size_t depth);

// A nested dictionary for a property of the named type: an object of that
// class, or, for a property typed as a dictionary, a copy of the dictionary.
pf::Value readNested(const std::string& typeName, const pf::Value& json, std::size_t depth) {
  if (typeName == "NSDictionary" || typeName == "NSMutableDictionary") {
    return depth > kMaxDepth ? pf::Value() : json.copy();
  }
  std::shared_ptr<pf::Object> nested = readObject(typeName, json, depth);
  return nested ? pf::Value(nested) : pf::Value();
}

pf::Value readArray(const pf::Value& array, std::string_view elementClassName, std::size_t depth);

// One object inside an array, by the array rule.
std::shared_ptr<pf::Object> readArrayElement(std::string_view className, const pf::Value& json,
                                             std::size_t depth) {
  std::shared_ptr<pf::Object> object = pf::rt::createInstance(className);
  if (!object) return nullptr;
  for (const auto& [key, value] : *json.dictionaryRef()) {
    if (value.isArray()) {
      if (!internal::declaredProperty(*object, kArrayMapProperty)) continue;
      std::string elementClass = elementClassFor(*object, key);
      if (elementClass.empty()) continue;
      pf::Value items = readArray(value, elementClass, depth + 1);
      if (!items.isNil()) internal::assignByName(*object, key, items);
    } else if (value.isDictionary()) {
      std::optional<std::string> type = classOfPropertyNamed(*object, key);
      if (!type) continue;
      internal::assignByName(*object, key, readNested(*type, value, depth + 1));
    } else {
      std::string name = lookupKey(key);
      const pf::rt::FieldInfo* field = internal::declaredProperty(*object, name);
      if (!field) continue;
      internal::assignByName(*object, name, isDateProperty(*field) ? dateValue(value) : value);
    }
  }
  return object;
}

pf::Value readArray(const pf::Value& array, std::string_view elementClassName, std::size_t depth) {
  if (depth > kMaxDepth) return pf::Value();
  pf::Value out = pf::Value::array();
  for (std::size_t i = 0; i < array.count(); ++i) {
    pf::Value element = array.at(i);
    if (element.isDictionary()) {
      if (depth + 1 > kMaxDepth) continue;
      if (auto object = readArrayElement(elementClassName, element, depth + 1)) out.push(object);
    } else if (element.isArray()) {
      pf::Value nested = readArray(element, elementClassName, depth + 1);
      if (!nested.isNil()) out.push(nested);
    } else {
      out.push(element);
    }
  }
  return out;
}

std::shared_ptr<pf::Object> readObject(std::string_view className, const pf::Value& json,
                                       std::size_t depth) {
  if (!json.isDictionary() || depth > kMaxDepth) return nullptr;
  std::shared_ptr<pf::Object> object = pf::rt::createInstance(className);
  if (!object) return nullptr;
  pf::Value map = propertyDictionary(*object);
  for (const auto& [key, value] : *json.dictionaryRef()) {
    pf::Value property = map.get(lookupKey(key));
    if (!property.isString()) continue;
    const std::string& name = property.string();
    if (value.isDictionary()) {
      std::optional<std::string> type = classOfPropertyNamed(*object, name);
      internal::assignByName(*object, name,
                             type ? readNested(*type, value, depth + 1) : pf::Value());
    } else if (value.isArray()) {
      if (!internal::declaredProperty(*object, kArrayMapProperty)) continue;
      pf::Value items = readArray(value, elementClassFor(*object, key), depth + 1);
      if (!items.isNil()) internal::assignByName(*object, name, items);
    } else {
      const pf::rt::FieldInfo* field = internal::declaredProperty(*object, name);
      if (!field) continue;
      if (isDateProperty(*field)) {
        internal::assignByName(*object, name, dateValue(value));
      } else {
        internal::assignByName(*object, name, value.isNull() ? pf::Value() : value);
      }
    }
  }
  return object;
}

}  // namespace

std::shared_ptr<pf::Object> objectOfClassFromJSON(std::string_view className,
                                                  const pf::Value& json) {
  return readObject(className, json, 1);
}

pf::Value arrayMapFromArray(const pf::Value& array, std::string_view elementClassName) {
  pf::Value out = readArray(array, elementClassName, 1);
  return out.isNil() ? pf::Value::array() : out;
}

pf::Value arrayFromJSON(const pf::Value& array, std::string_view elementClassName) {
  return arrayMapFromArray(array, elementClassName);
}

}  // namespace auth::ObjectMap
