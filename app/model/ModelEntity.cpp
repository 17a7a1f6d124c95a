/*
 * Supplies the field tables of store entities and the helpers that move values in and out of them.
 * The field builders choose a kind and type code and hand over to storeField, whose getter and
 * setter work by key on the managed object. The list helpers turn component lists into bytes and
 * back, reporting failure as nil.
 */
#include "app/model/ModelEntity.h"

#include "platform/coredata/ManagedObjectModel.h"
#include "platform/foundation/KeyedArchiver.h"

namespace app {

namespace model_entity {

namespace {

pf::rt::FieldInfo storeField(const char* name, pf::rt::FieldKind kind, std::string recordClass,
                             std::string typeCode) {
  pf::rt::FieldInfo field;
  field.name = name;
  field.kind = kind;
  field.recordClass = std::move(recordClass);
  field.typeCode = std::move(typeCode);
  // The closures below capture this string by value, so they do not depend on how long the name
  // pointer stays valid.
  std::string key = name;
  field.get = [key](const pf::Object& object) -> pf::Value {
    // The runtime passes a plain pf::Object, hence the cast; an object that is not a managed one
    // reads as nil, and the setter returns false for it.
    const auto* managed = dynamic_cast<const pf::ManagedObject*>(&object);
    return managed ? managed->valueForKey(key) : pf::Value();
  };
  field.set = [key](pf::Object& object, const pf::Value& value) -> bool {
    auto* managed = dynamic_cast<pf::ManagedObject*>(&object);
    return managed && managed->setValueForKey(key, value);
  };
  return field;
}

}  // namespace

pf::rt::FieldInfo attributeField(const char* name, AttributeKind kind) {
  switch (kind) {
    case AttributeKind::Text:
      return storeField(name, pf::rt::FieldKind::Text, "",
                        pf::rt::typeCodeFor(pf::rt::FieldKind::Text));
    case AttributeKind::Number:
      return storeField(name, pf::rt::FieldKind::Number, "",
                        pf::rt::typeCodeFor(pf::rt::FieldKind::Number));
    case AttributeKind::Data:
      // The runtime has no kind of its own for binary values; the field holds
      // any object and carries the platform's code for data.
      return storeField(name, pf::rt::FieldKind::Object, "", "@\"NSData\"");
  }
  // Reached only when kind is none of the listed enumerators; the field is then an untyped object.
  return storeField(name, pf::rt::FieldKind::Object, "", "@");
}

pf::rt::FieldInfo relationshipField(const char* name, const char* targetClass) {
  // The target class name goes in twice, as the record class and inside the type code, and the two
  // must agree.
  return storeField(name, pf::rt::FieldKind::Record, targetClass,
                    pf::rt::typeCodeFor(pf::rt::FieldKind::Record, targetClass));
}

void assign(pf::ManagedObject& object, const std::string& key, const pf::Value& value) {
  if (object.setValueForKey(key, value)) return;
  // Runs only after a refused write. Nothing is returned, so a caller cannot tell a stored value
  // from a cleared one.
  object.setValueForKey(key, pf::Value());
}

void loadValues(const pf::ManagedObjectPtr& object) {
  if (!object) return;
  auto entity = object->entity();
  // front() on an empty list is undefined, so an entity without attributes has to leave here.
  if (!entity || entity->attributeCount() == 0) return;
  (void)object->valueForKey(entity->attributes().front()->name());
}

pf::Value archiveList(const pf::Value& list) {
  pf::ErrorPtr error;
  pf::Data bytes = pf::KeyedArchiver::archive(list, &error);
  // A failure gives nil itself, whereas a nil list that archives gives data.
  if (error) return pf::Value();
  return pf::Value(std::move(bytes));
}

pf::Value unarchiveList(const pf::Value& data) {
  // Nil, values of another type and empty data never reach the archiver.
  if (!data.isData() || data.data().empty()) return pf::Value();
  pf::ErrorPtr error;
  pf::Value list = pf::KeyedArchiver::unarchive(data.data(), &error);
  if (error) return pf::Value();
  return list;
}

}  // namespace model_entity

}  // namespace app
