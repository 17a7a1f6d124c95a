// Filling objects, and the objects they relate to, from key-value data (a
// dictionary decoded from JSON, usually).
//
// The mapping from data keys to attributes and relationships is read from the
// user info of the model (NSEntityDescription+StoreRecord_DataImport.h):
//   entity        "relatedByAttribute"   its primary attribute (default: the
//                                        entity name with a lower-case first
//                                        letter and "ID" appended)
//   relationship  "relatedByAttribute"   the destination attribute a related
//                                        value is matched against
//   attribute     "mappedKeyName", "mappedKeyName.1" … ".9"   key paths in the data
//                 "useDefaultValueWhenNotPresent"             import the model default
//                 "attributeValueClassName"                   "…Color": colour text
//                 "dateFormat"                                for text dates
// An entity class can take over single keys by implementing DataImportHooks.
//
// An object is matched to a stored one by its primary attribute. Data without a
// primary value (none, null or an empty text) never matches a stored object:
// it always makes a new one, so that records without an identity are never
// merged into one another.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/coredata/NSManagedObject+StoreRecord.h"
#include "app/coredata/StoreRecordShorthand.h"

namespace app {

namespace NSManagedObject {

// Hooks an entity class may implement (a mix-in of the object's class). Each
// member's default stands for "the class has no such hook".
class DataImportHooks {
 public:
  virtual ~DataImportHooks() = default;
  // shouldImport: — false skips the whole object.
  virtual std::optional<bool> shouldImport(const pf::Value& data);
  // willImport: and didImport:, around the import.
  virtual void willImport(const pf::Value& data);
  virtual void didImport(const pf::Value& data);
  // The import<Key>: hooks, by their selector text ("importPrice:"): takes over
  // the key with the value and answers true; false when there is no such hook.
  virtual bool performImportSelector(const std::string& selector, const pf::Value& value);
  // The shouldImport<Relationship>: hooks ("shouldImportProducts:"): whether to
  // import the related record; nothing when there is no such hook.
  virtual std::optional<bool> performShouldImportSelector(const std::string& selector,
                                                          const pf::Value& relatedData);
};

// One step of a relationship's import: for the object, the relationship and
// one related record.
using RelationshipImportStep =
    std::function<void(const pf::ManagedObjectPtr& object,
                       const pf::RelationshipDescriptionPtr& relationship,
                       const pf::Value& relatedData)>;

// Finds the object whose primary attribute equals the data's value for it, or
// creates one, and imports the data into it.
pf::ManagedObjectPtr SR_importFromObject(const EntityClass& cls, const pf::Value& data,
                                         const pf::ManagedObjectContextPtr& context);
// In the default context.
pf::ManagedObjectPtr SR_importFromObject(const EntityClass& cls, const pf::Value& data);
// Imports each element in a new child of the default context, saves it through
// to the store (waiting) and answers the imported objects as the given context
// has them, in no particular order. Nothing when that fetch failed.
std::optional<std::vector<pf::ManagedObjectPtr>> SR_importFromArray(
    const EntityClass& cls, const pf::Value& array, const pf::ManagedObjectContextPtr& context);
std::optional<std::vector<pf::ManagedObjectPtr>> SR_importFromArray(const EntityClass& cls,
                                                                    const pf::Value& array);

// Imports the data into the object with the standard relationship step (find
// the related object by its key or make it, import the record into it, link it).
// False when the object's shouldImport: vetoed it.
bool SR_importValuesForKeysWithObject(const pf::ManagedObjectPtr& object, const pf::Value& data);
bool SR_performDataImportFromObject(const pf::ManagedObjectPtr& object, const pf::Value& data,
                                    const RelationshipImportStep& relationshipStep);
// False when shouldImport: answers false; else calls willImport: and answers true.
bool SR_preImport(const pf::ManagedObjectPtr& object, const pf::Value& data);
// Calls didImport:; always true.
bool SR_postImport(const pf::ManagedObjectPtr& object, const pf::Value& data);
// Sets each attribute from the data (see the header comment).
void SR_setAttributes(const pf::ManagedObjectPtr& object,
                      const std::map<std::string, pf::AttributeDescriptionPtr>& attributes,
                      const pf::Value& data);
// Calls the import<Key>: hook of the key (first letter capitalised) when the
// object has one; true then.
bool SR_importValue(const pf::ManagedObjectPtr& object, const pf::Value& value,
                    const std::string& key);
// Imports each relationship's related data with the step.
void SR_setRelationships(const pf::ManagedObjectPtr& object,
                         const std::map<std::string, pf::RelationshipDescriptionPtr>& relationships,
                         const pf::Value& data, const RelationshipImportStep& step);
// The stored object of the relationship's destination whose primary key equals
// the related data's value (in the object's context); null when there is none
// or the data has no such value.
pf::ManagedObjectPtr SR_findObjectForRelationship(const pf::ManagedObjectPtr& object,
                                                  const pf::RelationshipDescriptionPtr& relationship,
                                                  const pf::Value& relatedData);
// Links the target through the relationship (sets a to-one, adds to a to-many).
void SR_addObject(const pf::ManagedObjectPtr& object, const pf::ManagedObjectPtr& target,
                  const pf::RelationshipDescriptionPtr& relationship);

SR_SHORTHAND(importFromObject)
SR_SHORTHAND(importFromArray)
SR_SHORTHAND(importValuesForKeysWithObject)
SR_SHORTHAND(performDataImportFromObject)
SR_SHORTHAND(preImport)
SR_SHORTHAND(postImport)
SR_SHORTHAND(setAttributes)
SR_SHORTHAND(importValue)
SR_SHORTHAND(setRelationships)
SR_SHORTHAND(findObjectForRelationship)
SR_SHORTHAND(addObject)

}  // namespace NSManagedObject

}  // namespace app
