// Field tables and accessors of the app's store entities.
//
// An entity keeps its values in the managed object's own attribute storage;
// its field table therefore reads and writes through the object's
// valueForKey / setValueForKey instead of C++ members, so the store is the one
// place where a value lives, and a value set by name (the runtime's
// setValueForKey, the import layer, a fill) is converted by the store exactly
// as one set through the typed accessor.
//
// An entity class lists its attributes once, as an X-list of
// (name, Name-with-capital, Kind) with Kind one of Text, Number and Data:
//
//   #define CATEGORYM_ATTRIBUTES(X) X(categoryId, CategoryId, Text) X(categoryName, CategoryName, Text)
//
//   class CategoryM : public StoreEntity<CategoryM> {
//     PF_CLASS(CategoryM, StoreEntity<CategoryM>)
//    public:
//     CATEGORYM_ATTRIBUTES(APP_ENTITY_ATTRIBUTE_ACCESSORS)   // categoryId(), setCategoryId(v)
//   };
//
//   APP_ENTITY_FIELDS(CategoryM, CATEGORYM_ATTRIBUTES)        // in the .cpp
//
// To-one relationships are listed as (name, Name, TargetClass) and get typed
// accessors (APP_ENTITY_RELATIONSHIP_ACCESSORS) and Record fields of the
// target class (APP_ENTITY_FIELDS_WITH_RELATIONSHIPS).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Runtime.h"

namespace app {

namespace model_entity {

// What an entity attribute holds, as its field table declares it.
enum class AttributeKind { Text, Number, Data };

// A field over the attribute `name` of the managed object.
pf::rt::FieldInfo attributeField(const char* name, AttributeKind kind);
// A field over the to-one relationship `name` whose objects are of `targetClass`.
pf::rt::FieldInfo relationshipField(const char* name, const char* targetClass);

// Sets an attribute from server data. The store converts what it can (null
// clears, a number becomes its decimal text in a text attribute, a text its
// number in a numeric one); a value it still cannot hold (an array for a
// number, say) leaves the attribute empty rather than keeping a stale value,
// so a later save never meets a value of the wrong kind.
void assign(pf::ManagedObject& object, const std::string& key, const pf::Value& value);

// Reads one attribute so that the object's values are loaded while its
// context still exists (objects fetched in a short-lived context are handed
// on after the context is gone).
void loadValues(const pf::ManagedObjectPtr& object);

// A component list as it is kept in a binary attribute: the platform's keyed
// archive of the value (nil archives too and reads back as nil). A value that
// cannot be archived (one holding object references) gives nothing.
pf::Value archiveList(const pf::Value& list);
// The value back from such an archive; nothing for no data or data that is
// not an archive.
pf::Value unarchiveList(const pf::Value& data);

}  // namespace model_entity

// Typed accessors of one attribute: `name()` and `setName(value)`.
#define APP_ENTITY_ATTRIBUTE_ACCESSORS(name, Name, Kind)                      \
  pf::Value name() const { return this->valueForKey(#name); }               \
  bool set##Name(const pf::Value& value) { return this->setValueForKey(#name, value); }

// Typed accessors of one to-one relationship.
#define APP_ENTITY_RELATIONSHIP_ACCESSORS(name, Name, Target)                              \
  std::shared_ptr<Target> name() const {                                                   \
    return std::dynamic_pointer_cast<Target>(this->objectForRelationship(#name));          \
  }                                                                                        \
  bool set##Name(const std::shared_ptr<Target>& object) {                                  \
    return this->setObjectForRelationship(#name, object);                                  \
  }

#define APP_ENTITY_ATTRIBUTE_FIELD(name, Name, Kind) \
  ::app::model_entity::attributeField(#name, ::app::model_entity::AttributeKind::Kind),
#define APP_ENTITY_RELATIONSHIP_FIELD(name, Name, Target) \
  ::app::model_entity::relationshipField(#name, #Target),

// In a .cpp: the entity class's field table (attributes in list order). The
// class is a root class of the runtime: the store's object class declares no
// fields of its own.
#define APP_ENTITY_FIELDS(Cls, ATTRIBUTES)                                              \
  const ::pf::rt::ClassInfo& Cls::classInfoStatic() {                                   \
    static const ::pf::NoDestructor<::pf::rt::ClassInfo> info(                          \
        #Cls, nullptr, std::vector<::pf::rt::FieldInfo>{ATTRIBUTES(APP_ENTITY_ATTRIBUTE_FIELD)}, \
        ::pf::rt::detail::factoryFor<Cls>());                                           \
    return *info;                                                                       \
  }

// The same with to-one relationships after the attributes.
#define APP_ENTITY_FIELDS_WITH_RELATIONSHIPS(Cls, ATTRIBUTES, RELATIONSHIPS)                \
  const ::pf::rt::ClassInfo& Cls::classInfoStatic() {                                       \
    static const ::pf::NoDestructor<::pf::rt::ClassInfo> info(                              \
        #Cls, nullptr,                                                                      \
        std::vector<::pf::rt::FieldInfo>{ATTRIBUTES(APP_ENTITY_ATTRIBUTE_FIELD)             \
                                             RELATIONSHIPS(APP_ENTITY_RELATIONSHIP_FIELD)}, \
        ::pf::rt::detail::factoryFor<Cls>());                                               \
    return *info;                                                                           \
  }

}  // namespace app
