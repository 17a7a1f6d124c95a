// The mapper's view of a class: property maps, declared types, the
// associated element-class map, and copying by property name.
#include <string>
#include <utility>
#include <vector>

#include "auth/NSObject+ObjectMap.h"
#include "auth/internal/ObjectMapInternal.h"

namespace auth::ObjectMap {

namespace {

constexpr const char* kPropertyArrayMapKey = "propertyArrayMap";

// The first comma-separated component of an attribute text that begins
// with "T"; nothing when there is none.
std::optional<std::string_view> typeAttribute(std::string_view attributes) {
  // Looks past other attributes, so the type need not come first: "N,Tq" gives "Tq".
  while (true) {
    std::size_t comma = attributes.find(',');
    std::string_view component = attributes.substr(0, comma);
    if (!component.empty() && component.front() == 'T') return component;
    if (comma == std::string_view::npos) return std::nullopt;
    attributes.remove_prefix(comma + 1);
  }
}

}  // namespace

pf::Value propertyDictionary(const pf::rt::ClassInfo& cls) {
  pf::Value map = pf::Value::dictionary();
  for (const auto& field : cls.fields) map.set(field.name, pf::Value(field.name));
  // The recursion gathers the whole chain of superclasses and stops before the root class, whose
  // own fields stay out of the map. A name declared at two levels is harmless, because both
  // entries map it to itself.
  if (cls.superclass && cls.superclass->name != internal::kRootClassName) {
    pf::Value inherited = propertyDictionary(*cls.superclass);
    for (const auto& [key, value] : *inherited.dictionaryRef()) map.set(key, value);
  }
  return map;
}

pf::Value propertyDictionary(const pf::Object& object) {
  // An object with a mapping of its own replaces the class-derived map entirely. Any result that
  // is not a dictionary becomes an empty one, so callers can walk the map without a check.
  if (const auto* mapping = dynamic_cast<const PropertyMapping*>(&object)) {
    pf::Value own = mapping->propertyDictionary();
    return own.isDictionary() ? own : pf::Value::dictionary();
  }
  if (const pf::rt::ClassInfo* cls = object.classInfo()) return propertyDictionary(*cls);
  return pf::Value::dictionary();
}

std::optional<std::string> classOfPropertyNamed(const pf::Object& object, std::string_view name) {
  const pf::rt::ClassInfo* cls = object.classInfo();
  if (!cls) return std::nullopt;
  const pf::rt::FieldInfo* field = cls->ownField(name);
  // An unknown name is told apart from a known property with an empty type name: the JSON object
  // reader assigns nil for the first, and its array rule skips the key.
  if (!field) return std::nullopt;
  return propertyTypeName(*field);
}

std::string typeFromProperty(const pf::rt::FieldInfo& property) {
  std::string attributes = property.attributes();
  // Keeps the leading "T", unlike propertyTypeName: `T@"NSDate",&,N` gives `T@"NSDate"`, the form
  // in which the JSON reader recognises date properties. Without a comma the whole text is
  // returned.
  return attributes.substr(0, attributes.find(','));
}

std::string propertyTypeName(std::string_view attributes) {
  std::optional<std::string_view> type = typeAttribute(attributes);
  if (!type) return "";
  // The size is tested before the second character is read. Types that are not objects keep their
  // code, so "Tq" gives "q" and a bare "T" gives "".
  if (type->size() < 2 || (*type)[1] != '@') return std::string(type->substr(1));
  if (type->size() == 2) return "id";
  // `T@"Name"`: the name between the quotes. Other object encodings (a block's
  // `T@?`) have no quotes to drop and keep their text after "T@".
  if (type->size() >= 4 && (*type)[2] == '"' && type->back() == '"') {
    // Three characters go in front and one behind: `T@"NSDate"` has 10, so 6 are taken from
    // position 3. The minimum size of 4 keeps a lone quote from serving as both the opening and
    // the closing one.
    return std::string(type->substr(3, type->size() - 4));
  }
  return std::string(type->substr(2));
}

std::string propertyTypeName(const pf::rt::FieldInfo& property) {
  return propertyTypeName(property.attributes());
}

std::string nameOfClass(const pf::Object& object) {
  if (const pf::rt::ClassInfo* cls = object.classInfo()) return cls->name;
  return object.className();
}

std::string nameOfClass(const pf::rt::ClassInfo& cls) { return cls.name; }

pf::Value getpropertyArrayMap(const pf::Object& object) {
  return pf::rt::associatedValue(object, kPropertyArrayMapKey,
                                 [] { return pf::Value::dictionary(); });
}

pf::Object& initWithObject(pf::Object& receiver, const pf::Object& source, pf::ErrorPtr* /*error*/) {
  // The names must be equal; a source of a subclass copies nothing, and the receiver comes back
  // unchanged.
  if (nameOfClass(source) != nameOfClass(receiver)) return receiver;
  pf::Value map = propertyDictionary(source);
  for (const std::string& key : map.keys()) {
    pf::rt::setValueForKey(receiver, key, pf::rt::valueForKey(source, key));
  }
  return receiver;
}

pf::Value objectDictionary(const pf::Object& object) {
  pf::Value out = pf::Value::dictionary();
  pf::Value map = propertyDictionary(object);
  // Values are stored as valueForKey returns them; nested objects are not turned into dictionaries
  // here.
  for (const std::string& key : map.keys()) out.set(key, pf::rt::valueForKey(object, key));
  return out;
}

namespace internal {

const pf::rt::FieldInfo* declaredProperty(const pf::Object& object, std::string_view name) {
  const pf::rt::ClassInfo* cls = object.classInfo();
  // Null stands both for an object without class information and for an undeclared name. The
  // pointer is into the class information, so callers must not free it.
  return cls ? cls->field(name) : nullptr;
}

void assignByName(pf::Object& object, std::string_view name, const pf::Value& value) {
  const pf::rt::FieldInfo* field = declaredProperty(object, name);
  // Unknown names and fields without a setter are ignored silently, so the readers can pass on any
  // key they meet.
  if (!field || !field->set) return;
  // A native field cannot hold nil or a container, so it keeps its present value: a JSON null for
  // a number property changes nothing, while for an object property it reaches the setter.
  if (field->isNative() &&
      (value.isNilOrNull() || value.isArray() || value.isDictionary() || value.isObject())) {
    return;
  }
  field->set(object, value);
}

}  // namespace internal

}  // namespace auth::ObjectMap
