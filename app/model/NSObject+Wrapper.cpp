/*
 * Turns objects into dictionaries keyed by field name, lists a class's type codes, and opens fresh
 * contexts on the store file. The conversion is a mutual recursion: dictionaryOf reads the fields
 * of one object and passes each value to convert, which calls dictionaryOf again for nested
 * objects. Both share a path of the objects currently being converted, which is what ends cycles.
 */
#include "app/model/NSObject+Wrapper.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/coredata/NSManagedObjectContext+StoreRecord.h"
#include "app/coredata/NSPersistentStoreCoordinator+StoreRecord.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectModel.h"

namespace app {

namespace Wrapper {

namespace {

bool isStoreBookkeeping(std::string_view name) {
  return name == "entity" || name == "objectID" || name == "managedObjectContext";
}

using Path = std::vector<const pf::Object*>;

pf::Value dictionaryOf(const pf::Object& object, Path& path);

// True for the objects whose fields toDictionary can read.
bool isConvertible(const pf::Object& object) {
  // Matches the two branches of dictionaryOf; a kind of object added to one must be added to the
  // other, or it would come out unchanged or as an empty dictionary.
  return object.classInfo() != nullptr || dynamic_cast<const pf::ManagedObject*>(&object);
}

pf::Value convert(const pf::Value& value, Path& path) {
  if (value.isNil()) return pf::Value("");
  if (value.isObject()) {
    std::shared_ptr<pf::Object> object = value.object();
    if (object && isConvertible(*object)) {
      // The path holds only enclosing objects. If A holds B and B holds A, the inner A becomes "",
      // but an object held by two sibling fields is converted in full both times.
      if (std::find(path.begin(), path.end(), object.get()) != path.end()) return pf::Value("");
      return dictionaryOf(*object, path);
    }
  }
  return value;
}

pf::Value dictionaryOf(const pf::Object& object, Path& path) {
  path.push_back(&object);
  pf::Dictionary out;
  // A field table takes precedence, so a store entity with an app class is read through its
  // declared fields; the entity description serves only objects without one.
  if (const pf::rt::ClassInfo* info = object.classInfo()) {
    for (const pf::rt::FieldInfo* field : info->allFields()) {
      // A field without a getter cannot be read, so its name is absent from the result rather than
      // "".
      if (isStoreBookkeeping(field->name) || !field->get) continue;
      out.set(field->name, convert(field->get(object), path));
    }
  } else if (const auto* managed = dynamic_cast<const pf::ManagedObject*>(&object)) {
    if (pf::EntityDescriptionPtr entity = managed->entity()) {
      for (const auto& attribute : entity->attributes()) {
        out.set(attribute->name(), convert(managed->valueForKey(attribute->name()), path));
      }
      // Relationship values go through convert too, so a related object is expanded and its link
      // back to this one ends as "".
      for (const auto& relationship : entity->relationships()) {
        out.set(relationship->name(), convert(managed->valueForKey(relationship->name()), path));
      }
    }
  }
  // Pairs with the push at the top; without it, later siblings would mistake a finished object for
  // a cycle.
  path.pop_back();
  return pf::Value(std::move(out));
}

}  // namespace

pf::Value propertiesWithEncodedTypes(const pf::rt::ClassInfo& cls) {
  // Ancestors are collected first, so the loop below overwrites the code of a name declared again.
  pf::Value types =
      cls.superclass ? propertiesWithEncodedTypes(*cls.superclass) : pf::Value::dictionary();
  for (const pf::rt::FieldInfo& field : cls.fields) types.set(field.name, pf::Value(field.typeCode));
  return types;
}

pf::Value toDictionary(const pf::Object& object) {
  Path path;
  return dictionaryOf(object, path);
}

pf::Value toDictionary(const std::shared_ptr<pf::Object>& object) {
  // At the top level a null object gives an empty dictionary, while a nil field inside an object
  // gives "".
  if (!object) return pf::Value::dictionary();
  return toDictionary(*object);
}

pf::ManagedObjectContextPtr createLocalContext() {
  auto coordinator = NSPersistentStoreCoordinator::SR_coordinatorWithSqliteStoreNamed(kStoreFileName);
  return NSManagedObjectContext::SR_contextWithStoreCoordinator(coordinator);
}

}  // namespace Wrapper

}  // namespace app
