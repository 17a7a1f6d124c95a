// Fetch requests: which objects of an entity a context should find (a
// predicate), in what order (sort descriptors), how many (limit, offset), and
// in what form (objects, object ids, dictionaries or a count). Dictionary
// results may name attributes and aggregate expressions
// (sum/min/max/average/count over an attribute).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/coredata/AttributeType.h"
#include "platform/coredata/ManagedObjectModel.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace pf {

class Predicate;
using PredicatePtr = std::shared_ptr<const Predicate>;

// One sort key: an attribute name and a direction. Texts compare byte for byte,
// numbers by value, empty values first when ascending.
class SortDescriptor {
 public:
  SortDescriptor(std::string key, bool ascending = true)
      : key_(std::move(key)), ascending_(ascending) {}
  const std::string& key() const { return key_; }
  bool ascending() const { return ascending_; }
  // "(key, ascending, compare:)"
  std::string description() const;
  bool operator==(const SortDescriptor&) const = default;

 private:
  std::string key_;
  bool ascending_;
};

class Expression;
using ExpressionPtr = std::shared_ptr<const Expression>;

// An expression of a fetch: a key path, or a function of other expressions
// (the aggregates "sum:", "min:", "max:", "average:", "count:" of a key path).
class Expression {
 public:
  enum class Kind { KeyPath, Function };
  static ExpressionPtr forKeyPath(std::string keyPath);
  // `function` with or without its trailing colon ("max:" or "max").
  static ExpressionPtr forFunction(std::string function, std::vector<ExpressionPtr> arguments);

  Kind kind() const { return kind_; }
  const std::string& keyPath() const { return keyPath_; }
  // The function name as given ("max:").
  const std::string& function() const { return function_; }
  const std::vector<ExpressionPtr>& arguments() const { return arguments_; }
  // "max:(price)", "price"
  std::string description() const;

  // Use the makers above (public for make_shared only).
  Expression(Kind kind, std::string keyPath, std::string function,
             std::vector<ExpressionPtr> arguments);

 private:
  Kind kind_;
  std::string keyPath_;
  std::string function_;
  std::vector<ExpressionPtr> arguments_;
};

// A named expression to fetch (a dictionary result's key and the type its
// value is converted to).
class ExpressionDescription {
 public:
  ExpressionDescription() = default;
  ExpressionDescription(std::string name, ExpressionPtr expression, AttributeType resultType)
      : name_(std::move(name)), expression_(std::move(expression)), resultType_(resultType) {}
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  const ExpressionPtr& expression() const { return expression_; }
  void setExpression(ExpressionPtr e) { expression_ = std::move(e); }
  // The type the value is converted to (Undefined: left as computed).
  AttributeType expressionResultType() const { return resultType_; }
  void setExpressionResultType(AttributeType t) { resultType_ = t; }

 private:
  std::string name_;
  ExpressionPtr expression_;
  AttributeType resultType_ = AttributeType::Undefined;
};
using ExpressionDescriptionPtr = std::shared_ptr<const ExpressionDescription>;

// One entry of propertiesToFetch: a property name (an attribute or a to-one
// relationship) or an expression description.
class PropertyToFetch {
 public:
  PropertyToFetch(std::string name) : name_(std::move(name)) {}
  PropertyToFetch(const char* name) : name_(name) {}
  PropertyToFetch(const PropertyDescriptionPtr& property)
      : name_(property ? property->name() : std::string()) {}
  PropertyToFetch(ExpressionDescriptionPtr expression)
      : name_(expression ? expression->name() : std::string()),
        expression_(std::move(expression)) {}
  // The property's or the expression's name (the dictionary key).
  const std::string& name() const { return name_; }
  // The expression, or null for a plain property.
  const ExpressionDescriptionPtr& expression() const { return expression_; }

 private:
  std::string name_;
  ExpressionDescriptionPtr expression_;
};

enum class FetchRequestResultType : unsigned {
  ManagedObject = 0,    // the objects
  ManagedObjectID = 1,  // their ids (ManagedObjectID references)
  Dictionary = 2,       // {property: value} per object, or one of aggregates
  Count = 4,            // one number: how many objects match
};

class FetchRequest;
using FetchRequestPtr = std::shared_ptr<FetchRequest>;

class FetchRequest {
 public:
  FetchRequest() = default;
  explicit FetchRequest(std::string entityName) : entityName_(std::move(entityName)) {}
  // fetchRequestWithEntityName:
  static FetchRequestPtr withEntityName(std::string entityName) {
    return std::make_shared<FetchRequest>(std::move(entityName));
  }

  // The entity: by description (setEntity also sets the name) or by name
  // (resolved in the executing context's model).
  const EntityDescriptionPtr& entity() const { return entity_; }
  void setEntity(EntityDescriptionPtr entity);
  const std::string& entityName() const { return entityName_; }
  void setEntityName(std::string name);

  // Null: every object of the entity.
  const PredicatePtr& predicate() const { return predicate_; }
  void setPredicate(PredicatePtr p) { predicate_ = std::move(p); }

  const std::vector<SortDescriptor>& sortDescriptors() const { return sortDescriptors_; }
  void setSortDescriptors(std::vector<SortDescriptor> s) { sortDescriptors_ = std::move(s); }

  // 0: no limit.
  std::uint64_t fetchLimit() const { return fetchLimit_; }
  void setFetchLimit(std::uint64_t n) { fetchLimit_ = n; }
  std::uint64_t fetchOffset() const { return fetchOffset_; }
  void setFetchOffset(std::uint64_t n) { fetchOffset_ = n; }
  // Recorded; every result is loaded at once.
  std::uint64_t fetchBatchSize() const { return fetchBatchSize_; }
  void setFetchBatchSize(std::uint64_t n) { fetchBatchSize_ = n; }

  // For dictionary results: the keys and expressions to fetch (empty: every
  // attribute). For object results: recorded only.
  const std::vector<PropertyToFetch>& propertiesToFetch() const { return propertiesToFetch_; }
  void setPropertiesToFetch(std::vector<PropertyToFetch> p) { propertiesToFetch_ = std::move(p); }

  // False: objects come back without their values (loaded on first use), as
  // for a mass deletion.
  bool includesPropertyValues() const { return includesPropertyValues_; }
  void setIncludesPropertyValues(bool b) { includesPropertyValues_ = b; }
  // Recorded only.
  bool returnsObjectsAsFaults() const { return returnsObjectsAsFaults_; }
  void setReturnsObjectsAsFaults(bool b) { returnsObjectsAsFaults_ = b; }

  FetchRequestResultType resultType() const { return resultType_; }
  void setResultType(FetchRequestResultType t) { resultType_ = t; }

  // "<NSFetchRequest: 0x...> (entity: E; predicate: (...); sortDescriptors: (...); limit: n; type: n; )"
  std::string description() const;

 private:
  EntityDescriptionPtr entity_;
  std::string entityName_;
  PredicatePtr predicate_;
  std::vector<SortDescriptor> sortDescriptors_;
  std::uint64_t fetchLimit_ = 0;
  std::uint64_t fetchOffset_ = 0;
  std::uint64_t fetchBatchSize_ = 0;
  std::vector<PropertyToFetch> propertiesToFetch_;
  bool includesPropertyValues_ = true;
  bool returnsObjectsAsFaults_ = true;
  FetchRequestResultType resultType_ = FetchRequestResultType::ManagedObject;
};

}  // namespace pf
