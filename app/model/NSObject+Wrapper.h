// Wrapper — every object's dictionary form, by field name: the one road from
// a record or a store entity to the JSON that a page receives.
#pragma once

#include <memory>

#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Runtime.h"

namespace app {

namespace Wrapper {

// The name of the store file that holds the app's entities.
inline constexpr const char* kStoreFileName = "brenoxa.sqlite";

// {field name: type code} of every field that the class and its ancestors
// declare (a name declared again lower down takes the lower class's code).
// Type codes are the platform's: "q", "f", "B", "@\"NSString\"",
// "@\"Person\"", ...
pf::Value propertiesWithEncodedTypes(const pf::rt::ClassInfo& cls);
template <class T>
pf::Value propertiesWithEncodedTypes() {
  return propertiesWithEncodedTypes(T::classInfoStatic());
}

// A new dictionary of the object's fields (its class's and its ancestors'):
//   * an empty field is written as the empty text "";
//   * native numbers and flags as numbers of their kind;
//   * a store entity or a record held in a field as its own toDictionary
//     (an object met again while it is being converted — a cycle of
//     relationships — as "");
//   * anything else unchanged: text, number, array (its elements as they
//     are), dictionary, date.
// The store's own bookkeeping names ("entity", "objectID",
// "managedObjectContext") are left out. An object of a class without a field
// table gives an empty dictionary; a store object of an entity without an
// app class gives its entity's attributes and relationships.
pf::Value toDictionary(const pf::Object& object);
pf::Value toDictionary(const std::shared_ptr<pf::Object>& object);

// A new context on a new coordinator for the store file brenoxa.sqlite: every
// call makes a fresh pair, so what it fetches is exactly what has been saved
// to the file. The context belongs to the caller and is used on the caller's
// thread only.
pf::ManagedObjectContextPtr createLocalContext();

}  // namespace Wrapper

}  // namespace app
