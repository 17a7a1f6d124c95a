/*
 * Turns key-value data into managed objects. SR_importFromObject finds or creates the object for a
 * record, then SR_performDataImportFromObject runs a fixed sequence: the veto and willImport
 * hooks, attributes, relationships, didImport. Each related record goes to a step function; the
 * standard one finds or creates the related object and imports into it the same way, so nested
 * data is followed recursively. SR_importFromArray does this for many records inside one save and
 * then fetches the objects again in the caller's context. Apart from that save, the changes stay
 * pending in the object's context.
 */
#include "app/coredata/NSManagedObject+StoreRecord_DataImport.h"

#include "app/coredata/NSEntityDescription+StoreRecord_DataImport.h"
#include "app/coredata/NSManagedObject+StoreFinders.h"
#include "app/coredata/NSManagedObjectContext+StoreRecord.h"
#include "app/coredata/NSObject+StoreRecord_DataImport.h"
#include "app/coredata/StoreRecord.h"
#include "app/coredata/StoreRecordInternal.h"
#include "app/coredata/StoreStack.h"
#include "platform/coredata/Predicate.h"

namespace app {

namespace NSManagedObject {

using store_record_internal::isEmptyKeyValue;

// ---- Hooks: the defaults stand for "no such hook" -------------------------------------------

std::optional<bool> DataImportHooks::shouldImport(const pf::Value&) { return std::nullopt; }
void DataImportHooks::willImport(const pf::Value&) {}
void DataImportHooks::didImport(const pf::Value&) {}
// False tells SR_setAttributes and SR_setRelationships that the key was not taken over, so they go
// on with the normal import.
bool DataImportHooks::performImportSelector(const std::string&, const pf::Value&) { return false; }
std::optional<bool> DataImportHooks::performShouldImportSelector(const std::string&,
                                                                 const pf::Value&) {
  return std::nullopt;
}

namespace {

// Null when the object is null or its class does not mix in DataImportHooks. The pointer is
// borrowed and lives only as long as the object.
DataImportHooks* hooksOf(const pf::ManagedObjectPtr& object) {
  return dynamic_cast<DataImportHooks*>(object.get());
}

// The standard relationship step: the related object found by its key (or a
// new one), filled from the record, then linked.
void standardRelationshipStep(const pf::ManagedObjectPtr& object,
                              const pf::RelationshipDescriptionPtr& relationship,
                              const pf::Value& relatedData) {
  auto target = SR_findObjectForRelationship(object, relationship, relatedData);
  if (!target) {
    // The new object is made in the owner's context, because Core Data does not allow a
    // relationship between objects of different contexts.
    target = NSEntityDescription::SR_createInstanceInContext(relationship->destinationEntity(),
                                                             object->managedObjectContext());
  }
  if (!target) return;
  // This call comes back to this step for the target's own relationships, so the recursion goes as
  // deep as the data is nested. Its answer is not used: a target whose shouldImport vetoed the
  // record is still linked.
  SR_importValuesForKeysWithObject(target, relatedData);
  SR_addObject(object, target, relationship);
}

}  // namespace

// ---- Entry points ------------------------------------------------------------------------------------

pf::ManagedObjectPtr SR_importFromObject(const EntityClass& cls, const pf::Value& data,
                                         const pf::ManagedObjectContextPtr& context) {
  // Suppose the primary attribute's value in the data is 7. An object that already has 7 is
  // updated; if there is none, a new one is created and filled. An entity without a primary
  // attribute skips the search, so each import makes a new object.
  pf::ManagedObjectPtr object;
  auto entity = SR_entityDescriptionInContext(cls, context);
  if (auto primary = NSEntityDescription::SR_primaryAttributeToRelateBy(entity)) {
    pf::Value key = NSObject::SR_valueForAttribute(data, primary);
    // Data without a primary value is a new object: it must never be merged
    // into a stored object that has no primary value either.
    if (!isEmptyKeyValue(key)) object = SR_findFirstByAttribute(cls, primary->name(), key, context);
  }
  if (!object) object = SR_createInContext(cls, context);
  if (!object) return nullptr;
  // A veto by shouldImport leaves the object unfilled, but it is still returned, and if it was
  // just created it stays inserted in the context.
  SR_importValuesForKeysWithObject(object, data);
  return object;
}

pf::ManagedObjectPtr SR_importFromObject(const EntityClass& cls, const pf::Value& data) {
  // Uses the default context, not the calling thread's context that the overloads in
  // NSManagedObject+StoreRecord.cpp use.
  return SR_importFromObject(cls, data, NSManagedObjectContext::SR_defaultContext());
}

std::optional<std::vector<pf::ManagedObjectPtr>> SR_importFromArray(
    const EntityClass& cls, const pf::Value& array, const pf::ManagedObjectContextPtr& context) {
  // Only ids leave the block: a managed object belongs to its context and must not be used from
  // another, while an id can be.
  pf::Value objectIDs = pf::Value::array();
  StoreRecord::saveWithBlockAndWait([&](const pf::ManagedObjectContextPtr& localContext) {
    for (std::size_t i = 0; i < array.count(); ++i) {
      auto object = SR_importFromObject(cls, array.at(i), localContext);
      if (!object) continue;
      pf::ErrorPtr error;
      // A new object has a temporary id that changes when it is saved. Asking for the permanent id
      // now gives one that still matches in the fetch after the save. If that fails, the error is
      // reported and the object is absent from the answer.
      if (localContext->obtainPermanentIDsForObjects({object}, &error)) {
        // Value takes a pointer to a non-const Object while objectID gives a const one, hence the
        // two casts. They share ownership, so the id outlives the local context.
        objectIDs.push(pf::Value(std::static_pointer_cast<pf::Object>(
            std::const_pointer_cast<pf::ManagedObjectID>(object->objectID()))));
      } else {
        StoreStack::shared().handleError(error);
      }
    }
  });
  // Must follow the waiting save, which makes the new objects visible to this fetch. An id listed
  // twice still yields one object, so the answer can be shorter than the input array.
  return SR_findAllWithPredicate(cls, pf::Predicate::withFormat("self IN %@", {objectIDs}), context);
}

std::optional<std::vector<pf::ManagedObjectPtr>> SR_importFromArray(const EntityClass& cls,
                                                                    const pf::Value& array) {
  return SR_importFromArray(cls, array, NSManagedObjectContext::SR_defaultContext());
}

// ---- The object side --------------------------------------------------------------------------------

bool SR_importValuesForKeysWithObject(const pf::ManagedObjectPtr& object, const pf::Value& data) {
  return SR_performDataImportFromObject(object, data, standardRelationshipStep);
}

// The given step handles only this object's relationships. Records nested deeper are imported
// however that step chooses; the standard one always continues with itself.
bool SR_performDataImportFromObject(const pf::ManagedObjectPtr& object, const pf::Value& data,
                                    const RelationshipImportStep& relationshipStep) {
  if (!object) return false;
  if (!SR_preImport(object, data)) return false;
  if (auto entity = object->entity()) {
    // Attributes are set before relationships, so a relationship step or hook already sees the
    // object's own new values.
    SR_setAttributes(object, entity->attributesByName(), data);
    SR_setRelationships(object, entity->relationshipsByName(), data, relationshipStep);
  }
  return SR_postImport(object, data);
}

// Reading the data never raises for a key it does not have (it answers
// nothing), so no switch of undefined-key handling is needed around an import,
// and imports on several threads do not disturb one another.
bool SR_preImport(const pf::ManagedObjectPtr& object, const pf::Value& data) {
  if (auto* hooks = hooksOf(object)) {
    auto should = hooks->shouldImport(data);
    // Only an explicit false is a veto; no answer counts as yes. After a veto neither willImport
    // nor didImport is called.
    if (should && !*should) return false;
    hooks->willImport(data);
  }
  return true;
}

bool SR_postImport(const pf::ManagedObjectPtr& object, const pf::Value& data) {
  if (auto* hooks = hooksOf(object)) hooks->didImport(data);
  return true;
}

void SR_setAttributes(const pf::ManagedObjectPtr& object,
                      const std::map<std::string, pf::AttributeDescriptionPtr>& attributes,
                      const pf::Value& data) {
  if (!object) return;
  for (const auto& [name, attribute] : attributes) {
    std::string key = NSObject::SR_lookupKeyForAttribute(data, attribute);
    pf::Value value;
    // There are three cases. With a key found, the value read for it is used, even if it is nil.
    // Without a key, the model's default is used if the attribute's user info asks for it.
    // Otherwise the attribute is left untouched, so partial data does not erase stored values.
    if (!key.empty()) {
      value = NSAttributeDescription::SR_valueForKeyPath(attribute, key, data);
    } else if (attribute->userInfo().get("useDefaultValueWhenNotPresent").boolValue()) {
      value = attribute->defaultValue();
    } else {
      continue;  // not in the data: the attribute keeps its value
    }
    // The hook gets the value already read for the attribute and, by answering true, becomes
    // responsible for storing it.
    if (SR_importValue(object, value, name)) continue;
    object->setValueForKey(name, value);
  }
}

bool SR_importValue(const pf::ManagedObjectPtr& object, const pf::Value& value,
                    const std::string& key) {
  auto* hooks = hooksOf(object);
  if (!hooks) return false;
  // For the key "price" the selector is "importPrice:". The colon is part of the text a hook has
  // to compare with.
  return hooks->performImportSelector(
      "import" + NSString::SR_capitalizedFirstCharacterString(key) + ":", value);
}

void SR_setRelationships(const pf::ManagedObjectPtr& object,
                         const std::map<std::string, pf::RelationshipDescriptionPtr>& relationships,
                         const pf::Value& data, const RelationshipImportStep& step) {
  if (!object || !step) return;
  auto* hooks = hooksOf(object);
  for (const auto& [name, relationship] : relationships) {
    // Unlike an attribute's hook, this one receives the whole record and runs before the related
    // data is looked up, so it is called even when the data has nothing for the relationship.
    if (SR_importValue(object, data, name)) continue;
    pf::Value mappedKey = relationship->userInfo().get("mappedKeyName");
    // A mapped name counts only if it is a non-empty text; otherwise the relationship's own name
    // is the key.
    std::string key = mappedKey.isString() && !mappedKey.string().empty() ? mappedKey.string() : name;
    pf::Value related = NSObject::SR_valueForKeyPath(data, key);
    // Missing or null data leaves the existing links as they are; it does not clear the
    // relationship.
    if (related.isNilOrNull()) continue;
    std::string shouldSelector =
        "shouldImport" + NSString::SR_capitalizedFirstCharacterString(name) + ":";
    // For "products" the selector is "shouldImportProducts:". An object without hooks, or a hook
    // without an answer, allows the import.
    auto allowed = [&] {
      if (!hooks) return true;
      auto answer = hooks->performShouldImportSelector(shouldSelector, related);
      return !answer || *answer;
    };
    // A to-many relationship given an array of three records runs the step up to three times,
    // asking the hook before each one.
    if (relationship->isToMany() && related.isArray()) {
      for (std::size_t i = 0; i < related.count(); ++i) {
        if (allowed()) step(object, relationship, related.at(i));
      }
    } else if (allowed()) {
      // A to-one record, or a to-many relationship given one record.
      step(object, relationship, related);
    }
  }
}

pf::ManagedObjectPtr SR_findObjectForRelationship(const pf::ManagedObjectPtr& object,
                                                  const pf::RelationshipDescriptionPtr& relationship,
                                                  const pf::Value& relatedData) {
  if (!object || !relationship) return nullptr;
  pf::Value key = NSObject::SR_relatedValueForRelationship(relatedData, relationship);
  // Stops before the search, because an empty key could match a stored object that has no key
  // either. The null answer makes the standard step create a new object.
  if (isEmptyKeyValue(key)) return nullptr;
  auto destination = relationship->destinationEntity();
  if (!destination) return nullptr;
  // Built from the destination's class name, so hooks registered for that class apply to the
  // search as well.
  return SR_findFirstByAttribute(EntityClass(destination->managedObjectClassName()),
                                 NSRelationshipDescription::SR_primaryKey(relationship), key,
                                 object->managedObjectContext());
}

void SR_addObject(const pf::ManagedObjectPtr& object, const pf::ManagedObjectPtr& target,
                  const pf::RelationshipDescriptionPtr& relationship) {
  if (!object || !target || !relationship) return;
  // Adding to a to-many keeps the links already there, so objects no longer in the data stay
  // linked. Setting a to-one replaces the earlier target.
  if (relationship->isToMany()) {
    object->addObjectToRelationship(relationship->name(), target);
  } else {
    object->setObjectForRelationship(relationship->name(), target);
  }
}

}  // namespace NSManagedObject

}  // namespace app
