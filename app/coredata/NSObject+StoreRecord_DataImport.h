// The data side of an import: reading values out of key-value data by the
// model's key mapping. Data is a pf::Value: a dictionary (key paths walk
// nested dictionaries: "product.id"), an object (a managed object, or one with
// a field table), or a bare number, which stands for the related object's key
// value itself. Keys the data does not have read as nothing; nothing raises.
#pragma once

#include <string>

#include "platform/coredata/ManagedObjectModel.h"
#include "platform/foundation/Value.h"

namespace app {

namespace NSObject {

// The data's value at a dotted key path; nil when there is none.
pf::Value SR_valueForKeyPath(const pf::Value& data, const std::string& keyPath);
// The key path in the data that holds the attribute's value: its
// "mappedKeyName" (else its name) when the data has a value there, else the
// first of "mappedKeyName.1" … ".9" that is set and has a value; "" (nothing)
// otherwise. A bare number has no keys.
std::string SR_lookupKeyForAttribute(const pf::Value& data,
                                     const pf::AttributeDescriptionPtr& attribute);
// The value at that key; nil when there is no key.
pf::Value SR_valueForAttribute(const pf::Value& data, const pf::AttributeDescriptionPtr& attribute);
// The key path of the related object's key value: the destination attribute
// named by the relationship's primary key, its "mappedKeyName" or its name;
// "" when the destination has no such attribute.
std::string SR_lookupKeyForRelationship(const pf::Value& data,
                                        const pf::RelationshipDescriptionPtr& relationship);
// The related object's key value: a bare number is that value itself; else the
// value at the key above (nil when there is no key).
pf::Value SR_relatedValueForRelationship(const pf::Value& data,
                                         const pf::RelationshipDescriptionPtr& relationship);
// Undefined keys read as nothing during an import.
pf::Value SR_valueForUndefinedKey(const pf::Value& data, const std::string& key);

}  // namespace NSObject

}  // namespace app
