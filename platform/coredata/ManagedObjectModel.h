// The object store's schema: a model of entities, each with attributes and
// relationships. A model is read from a model file (our own JSON format, see
// ManagedObjectModel::fromJSON) and is immutable once made. Entities,
// attributes and relationships are read-only descriptions owned by their
// model; every shared pointer to one of them shares ownership of the whole
// model, so holding any description keeps the model (and the descriptions it
// refers to) alive.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/coredata/AttributeType.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace pf {

class ManagedObjectModel;
class EntityDescription;
class PropertyDescription;
class AttributeDescription;
class RelationshipDescription;
class ManagedObjectContext;
class ManagedObject;

using ManagedObjectModelPtr = std::shared_ptr<const ManagedObjectModel>;
using EntityDescriptionPtr = std::shared_ptr<const EntityDescription>;
using PropertyDescriptionPtr = std::shared_ptr<const PropertyDescription>;
using AttributeDescriptionPtr = std::shared_ptr<const AttributeDescription>;
using RelationshipDescriptionPtr = std::shared_ptr<const RelationshipDescription>;

// The platform's type name of an attribute type ("String", "Integer 32", ...).
std::string attributeTypeName(AttributeType type);
// Reads a type from its name ("String", "Integer 32", "Integer32", "Double",
// "Binary", "BinaryData", ...) or its numeric code as text ("700").
std::optional<AttributeType> attributeTypeFromName(const std::string& name);

// What an entity's attribute or relationship has in common.
class PropertyDescription : public Object {
 public:
  // The property's name, unique within its entity.
  const std::string& name() const { return name_; }
  // The model file's user info of the property (always a dictionary).
  const Value& userInfo() const { return userInfo_; }
  // False when a save must find a value (or, for a to-one, an object) here.
  bool isOptional() const { return optional_; }
  // The entity that holds the property.
  EntityDescriptionPtr entity() const;
  virtual bool isAttribute() const { return false; }
  virtual bool isRelationship() const { return false; }

 protected:
  PropertyDescription() = default;
  friend class ModelBuilder;
  std::string name_;
  Value userInfo_ = Value::dictionary();
  bool optional_ = true;
  const EntityDescription* entity_ = nullptr;
};

class AttributeDescription final : public PropertyDescription {
 public:
  std::string className() const override { return "NSAttributeDescription"; }
  std::string description() const override;
  bool isAttribute() const override { return true; }
  // The attribute's type, with the platform's numeric code.
  AttributeType attributeType() const { return type_; }
  // The model's default value (nil when none), already of the attribute's type.
  const Value& defaultValue() const { return defaultValue_; }
  // True when the store keeps an index on this attribute's column.
  bool isIndexed() const { return indexed_; }
  // The platform's value class name for the type ("NSString", "NSNumber",
  // "NSDate", "NSData", "NSDecimalNumber").
  std::string attributeValueClassName() const;
  // Position of the attribute among its entity's attributes.
  std::size_t index() const { return index_; }

 private:
  friend class ModelBuilder;
  AttributeType type_ = AttributeType::Undefined;
  Value defaultValue_;
  bool indexed_ = false;
  std::size_t index_ = 0;
};

class RelationshipDescription final : public PropertyDescription {
 public:
  std::string className() const override { return "NSRelationshipDescription"; }
  std::string description() const override;
  bool isRelationship() const override { return true; }
  // Name of the destination entity.
  const std::string& destinationEntityName() const { return destinationName_; }
  // The destination entity.
  EntityDescriptionPtr destinationEntity() const;
  // Name of the inverse relationship on the destination ("" when none).
  const std::string& inverseName() const { return inverseName_; }
  // The inverse relationship, or null.
  RelationshipDescriptionPtr inverseRelationship() const;
  bool isToMany() const { return toMany_; }
  // Only for to-many relationships: the destination objects keep their order.
  // (Deleting an object always nullifies: the other sides forget it.)
  bool isOrdered() const { return ordered_; }
  // Position of the relationship among its entity's relationships.
  std::size_t index() const { return index_; }

 private:
  friend class ModelBuilder;
  std::string destinationName_;
  const EntityDescription* destination_ = nullptr;
  std::string inverseName_;
  const RelationshipDescription* inverse_ = nullptr;
  bool toMany_ = false;
  bool ordered_ = false;
  std::size_t index_ = 0;
};

class EntityDescription final : public Object {
 public:
  std::string className() const override { return "NSEntityDescription"; }
  std::string description() const override;

  // The entity's name (also the name of its table in a store).
  const std::string& name() const { return name_; }
  // The class whose instances the store makes for this entity; objects are
  // built by the factory registered under this name (ManagedObject.h), plain
  // ManagedObject when none is registered.
  const std::string& managedObjectClassName() const { return className_; }
  // The model file's user info of the entity (always a dictionary).
  const Value& userInfo() const { return userInfo_; }
  // The model this entity belongs to.
  ManagedObjectModelPtr managedObjectModel() const;

  // Attributes and relationships in model-file order.
  std::vector<AttributeDescriptionPtr> attributes() const;
  std::vector<RelationshipDescriptionPtr> relationships() const;
  // The same lists as the model holds them, taking no shares of the model:
  // for the store's per-object loops. Valid while the model lives.
  const std::vector<std::unique_ptr<AttributeDescription>>& attributeList() const {
    return attributes_;
  }
  const std::vector<std::unique_ptr<RelationshipDescription>>& relationshipList() const {
    return relationships_;
  }
  std::size_t attributeCount() const { return attributes_.size(); }
  std::size_t relationshipCount() const { return relationships_.size(); }
  // By-name maps (the platform's attributesByName / relationshipsByName /
  // propertiesByName).
  std::map<std::string, AttributeDescriptionPtr> attributesByName() const;
  std::map<std::string, RelationshipDescriptionPtr> relationshipsByName() const;
  std::map<std::string, PropertyDescriptionPtr> propertiesByName() const;
  // One property by name, or null.
  AttributeDescriptionPtr attributeNamed(const std::string& name) const;
  RelationshipDescriptionPtr relationshipNamed(const std::string& name) const;
  PropertyDescriptionPtr propertyNamed(const std::string& name) const;

  // A stable digest of the entity's structure (name, attribute names, types and
  // optionality, relationship names, destinations, kinds and inverses). A store
  // records the hashes of the model it was made with.
  const Data& versionHash() const { return versionHash_; }

  // The entity of that name in the model of the context's coordinator (null
  // when there is none): the platform's entityForName:inManagedObjectContext:.
  static EntityDescriptionPtr entityForName(const std::string& name,
                                            const ManagedObjectContext& context);
  // A new object of the named entity inserted into the context (null when the
  // entity is unknown): insertNewObjectForEntityForName:inManagedObjectContext:.
  static std::shared_ptr<ManagedObject> insertNewObjectForEntityForName(
      const std::string& name, const std::shared_ptr<ManagedObjectContext>& context);

 private:
  friend class ModelBuilder;
  friend class PropertyDescription;
  friend class RelationshipDescription;
  friend class ManagedObjectModel;
  std::string name_;
  std::string className_;
  Value userInfo_ = Value::dictionary();
  const ManagedObjectModel* model_ = nullptr;
  std::vector<std::unique_ptr<AttributeDescription>> attributes_;
  std::vector<std::unique_ptr<RelationshipDescription>> relationships_;
  std::map<std::string, const AttributeDescription*> attributeIndex_;
  std::map<std::string, const RelationshipDescription*> relationshipIndex_;
  Data versionHash_;
};

class ManagedObjectModel final : public Object {
 public:
  std::string className() const override { return "NSManagedObjectModel"; }
  std::string description() const override;

  // Reads a model from the model-file text:
  //   {"entities": [
  //     {"name": "ProductM", "className": "ProductM", "userInfo": {...},
  //      "attributes": [
  //        {"name": "productId", "type": "String", "optional": true,
  //         "indexed": true, "defaultValue": "", "userInfo": {...}}, ...],
  //      "relationships": [
  //        {"name": "category", "destination": "CategoryM", "toMany": false,
  //         "ordered": false, "inverse": "products", "optional": true,
  //         "userInfo": {...}}, ...]}, ...]}
  // "type" is a type name or code (AttributeType); "className" defaults to the
  // entity's name; "optional" defaults to true, "indexed", "toMany" and
  // "ordered" to false. Null + error (FileReadCorruptFile) on any fault:
  // malformed text, unknown type, duplicate or reserved names, a destination
  // or inverse that does not exist or does not point back.
  static ManagedObjectModelPtr fromJSON(const std::string& text, ErrorPtr* error = nullptr);
  // Reads the model file at `path` (initWithContentsOfURL:).
  static ManagedObjectModelPtr modelWithContentsOfFile(const std::string& path,
                                                       ErrorPtr* error = nullptr);
  // Every model file ("*.mom", "*.momd" containing "*.mom") directly in the
  // given resource directories, merged into one model (mergedModelFromBundles:).
  // Null when no model file is found or the files clash (one entity twice).
  static ManagedObjectModelPtr mergedModelFromDirectories(const std::vector<std::string>& dirs,
                                                          ErrorPtr* error = nullptr);
  // The entities of all the models in one model; null when an entity name
  // occurs twice.
  static ManagedObjectModelPtr modelByMergingModels(const std::vector<ManagedObjectModelPtr>& models,
                                                    ErrorPtr* error = nullptr);

  // Entities in model-file order, and by name.
  std::vector<EntityDescriptionPtr> entities() const;
  std::map<std::string, EntityDescriptionPtr> entitiesByName() const;
  // One entity by name, or null.
  EntityDescriptionPtr entityNamed(const std::string& name) const;
  // {entity name: version hash (data)} for every entity.
  Value entityVersionHashesByName() const;

 private:
  friend class ModelBuilder;
  friend class PropertyDescription;
  friend class RelationshipDescription;
  friend class EntityDescription;
  // A shared pointer to `p` (a part of this model) sharing the model's ownership.
  template <class T>
  std::shared_ptr<const T> share(const T* p) const {
    if (p == nullptr) return nullptr;
    return std::shared_ptr<const T>(
        std::static_pointer_cast<const ManagedObjectModel>(shared_from_this()), p);
  }

  std::vector<std::unique_ptr<EntityDescription>> entities_;
  std::map<std::string, const EntityDescription*> entityIndex_;
};

}  // namespace pf
