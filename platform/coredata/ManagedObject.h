// Objects of the object store and their identities.
//
// A ManagedObject belongs to one context (held weakly) and to one entity; its
// attribute values are pf::Values kept by attribute name, converted to the
// attribute's type when set:
//   * null (or nil) clears the attribute;
//   * String attributes: a number becomes its decimal text;
//   * numeric and Boolean attributes: a text becomes its number (the
//     platform's lenient reading: "12" -> 12, "x" -> 0);
//   * Date attributes take dates, BinaryData attributes data;
//   * any other value does not fit: the set is refused (false, logged) and the
//     attribute keeps its value.
// Relationships hold other objects of the same context; a to-many relationship
// reads as an array of object references, in order for an ordered one.
//
// An object is used where its context is (inside the context's perform
// blocks, or by the one thread that has the context to itself; see
// ManagedObjectContext.h): it shares its context's lock, which keeps a stray
// call from elsewhere from corrupting it. Entity classes of the app subclass
// ManagedObject and register a factory under their class name so that the
// store makes instances of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/coredata/ManagedObjectModel.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace pf {

class ManagedObject;
class ManagedObjectID;
class ManagedObjectContext;
class PersistentStore;
using ManagedObjectPtr = std::shared_ptr<ManagedObject>;
using ManagedObjectIDPtr = std::shared_ptr<const ManagedObjectID>;

// The identity of an object: its entity and, once the object is stored, its
// store and row. An object that was never saved has a temporary id, unique in
// the process; saving it (or obtainPermanentIDsForObjects) gives it a
// permanent one. Ids are immutable values; compare them with isEqual or ==.
class ManagedObjectID final : public Object {
 public:
  std::string className() const override { return "NSManagedObjectID"; }
  // "<x-coredata://<store uuid>/<Entity>/p<row>>" or "...x-coredata:///<Entity>/t<n>>".
  std::string description() const override;

  const EntityDescriptionPtr& entity() const { return entity_; }
  bool isTemporaryID() const { return temporary_; }
  // The row of a permanent id (0 for a temporary one).
  std::int64_t primaryKey() const { return temporary_ ? 0 : key_; }
  // The store's identifier (its UUID) for a permanent id, "" for a temporary one.
  const std::string& storeIdentifier() const { return storeId_; }
  // The platform's URI form: "x-coredata://<store uuid>/<Entity>/p<row>" or,
  // temporary, "x-coredata:///<Entity>/t<n>".
  std::string URIRepresentation() const;

  // Same entity and row of the same store, or the same temporary id.
  bool isEqual(const ManagedObjectID& other) const;
  bool operator==(const ManagedObjectID& other) const { return isEqual(other); }
  // A key usable in hash maps, equal exactly when the ids are equal.
  const std::string& hashKey() const { return hashKey_; }
  // For ordering only: the row of a permanent id, the creation number of a
  // temporary one (temporary ids order after permanent ones).
  std::int64_t ordinal() const { return key_; }

  // Makers (the store and contexts use these).
  static ManagedObjectIDPtr makeTemporary(EntityDescriptionPtr entity);
  static ManagedObjectIDPtr makePermanent(EntityDescriptionPtr entity, std::string storeIdentifier,
                                          std::int64_t primaryKey);

  // Use the makers above (public for make_shared only).
  ManagedObjectID(EntityDescriptionPtr entity, bool temporary, std::string storeId,
                  std::int64_t key);

 private:
  EntityDescriptionPtr entity_;
  bool temporary_;
  std::string storeId_;
  std::int64_t key_;
  std::string hashKey_;
};

class ManagedObject : public Object {
 public:
  // Instances are made by a context (insertNewObject, fetches); subclasses are
  // default-constructible and are attached to their context by it.
  ManagedObject();
  ~ManagedObject() override;
  ManagedObject(const ManagedObject&) = delete;
  ManagedObject& operator=(const ManagedObject&) = delete;

  // The entity's class name ("NSManagedObject" before the object is attached).
  std::string className() const override;
  // "<Class: 0x...> (entity: Name; id: ...; data: {...})".
  std::string description() const override;

  // ---- Factories of entity classes --------------------------------------
  using Factory = std::function<std::shared_ptr<ManagedObject>()>;
  // Registers the factory that makes instances for entities whose class name is
  // `className` (registering again replaces it). Thread-safe.
  static void registerClass(const std::string& className, Factory factory);
  // The registered factory, or an empty function.
  static Factory factoryForClass(const std::string& className);

  // ---- Identity -----------------------------------------------------------
  EntityDescriptionPtr entity() const;
  ManagedObjectIDPtr objectID() const;
  // The owning context; null once the context is gone, after reset or after
  // the object's deletion was saved.
  std::shared_ptr<ManagedObjectContext> managedObjectContext() const;

  // ---- Values -------------------------------------------------------------
  // An attribute's value (nil when empty); a to-one relationship's object (an
  // object reference, nil when none); a to-many relationship's objects (an
  // array of object references). Unknown keys read as nil.
  Value valueForKey(const std::string& key) const;
  // Dotted key paths through to-one relationships ("category.categoryName").
  Value valueForKeyPath(const std::string& keyPath) const;
  // Sets an attribute (converted as described above) or a relationship (an
  // object reference or nil for a to-one, an array of object references for a
  // to-many). False, with a log line, when the key is unknown or the value
  // does not fit; the object is then unchanged.
  bool setValueForKey(const std::string& key, const Value& value);

  // ---- Relationships ------------------------------------------------------
  // The object of a to-one relationship (null when none or not a to-one).
  ManagedObjectPtr objectForRelationship(const std::string& name) const;
  // The objects of a to-many relationship, in order (empty when none).
  std::vector<ManagedObjectPtr> objectsForRelationship(const std::string& name) const;
  // Sets a to-one relationship (null clears it); the inverse is kept in step.
  bool setObjectForRelationship(const std::string& name, const ManagedObjectPtr& object);
  // Replaces a to-many relationship's objects; duplicates are dropped.
  bool setObjectsForRelationship(const std::string& name,
                                 const std::vector<ManagedObjectPtr>& objects);
  // Adds to a to-many relationship (at its end when ordered; nothing when
  // already there); the inverse is kept in step.
  bool addObjectToRelationship(const std::string& name, const ManagedObjectPtr& object);
  bool removeObjectFromRelationship(const std::string& name, const ManagedObjectPtr& object);

  // ---- State --------------------------------------------------------------
  bool isInserted() const;
  bool isUpdated() const;
  bool isDeleted() const;
  // Inserted, updated or deleted and not yet saved.
  bool hasChanges() const;
  // True while the object's values are not loaded yet.
  bool isFault() const;
  // {key: new value} of every property changed since the last save or fetch
  // (relationships as object references / arrays of them; a cleared value as null).
  Value changedValues() const;

 private:
  friend class ManagedObjectContext;
  friend struct ObjectAccess;
  struct State;
  std::unique_ptr<State> state_;
};

// Reads an object reference (or nil) out of a Value.
inline ManagedObjectPtr managedObjectFromValue(const Value& v) {
  return v.objectAs<ManagedObject>();
}

}  // namespace pf
