// StoreEntity<E> — the base of the app's entity classes.
//
// An entity class derives from StoreEntity<its own class> (which derives from
// pf::ManagedObject) and names itself with PF_CLASS; its class name is its
// entity's name:
//
//   class ProductM : public StoreEntity<ProductM> {
//     PF_CLASS(ProductM, StoreEntity<ProductM>)
//    public:
//     ...
//   };
//
// Every class-level operation of the store layer is then a static member of
// the class, under its SR_ name and its short name, and answers objects of the
// class (std::shared_ptr<ProductM>):
//
//   auto all = ProductM::SR_findAll();                        // optional<vector<...>>
//   auto p = ProductM::findFirstByAttribute("productId", "12", context);
//   auto n = ProductM::createEntity();
//
// and every object-level operation is a member: p->SR_deleteEntity(),
// p->deleteEntity(), p->inContext(other).
//
// Most of these members forward any argument list to the operations, so an
// argument given as a braced list needs its type spelled out
// (std::vector<std::string>{"name", "price"}).
//
// A class may define the class hooks
//   static pf::EntityDescriptionPtr entityInManagedObjectContext(const pf::ManagedObjectContextPtr&);
//   static pf::ManagedObjectPtr insertInManagedObjectContext(const pf::ManagedObjectContextPtr&);
// which then replace the entity look-up and the insertion of new objects.
//
// registerEntityClass() (called on the first use of any operation too) makes
// the store build objects of the class for its entity and makes the class
// known by name. Call it for every entity class at start-up, before anything
// is fetched, so that no object of the entity is made as a plain
// pf::ManagedObject.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/coredata/NSManagedObject+StoreAggregation.h"
#include "app/coredata/NSManagedObject+StoreFinders.h"
#include "app/coredata/NSManagedObject+StoreRequests.h"
#include "app/coredata/NSManagedObject+StoreRecord.h"
#include "app/coredata/NSManagedObject+StoreRecord_DataImport.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/foundation/NoDestructor.h"

namespace app {

namespace store_entity_detail {

// Objects come back as objects of the entity class E; other results unchanged.
template <class E, class R>
auto typedResult(R result) {
  if constexpr (std::is_same_v<R, pf::ManagedObjectPtr>) {
    return std::dynamic_pointer_cast<E>(result);
  } else if constexpr (std::is_same_v<R, std::optional<std::vector<pf::ManagedObjectPtr>>>) {
    if (!result) return std::optional<std::vector<std::shared_ptr<E>>>();
    std::vector<std::shared_ptr<E>> typed;
    typed.reserve(result->size());
    for (const auto& object : *result) typed.push_back(std::dynamic_pointer_cast<E>(object));
    return std::optional<std::vector<std::shared_ptr<E>>>(std::move(typed));
  } else {
    return result;
  }
}

template <class E, class F>
decltype(auto) typedCall(F&& call) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    call();
  } else {
    return typedResult<E>(call());
  }
}

}  // namespace store_entity_detail

// A class operation taking the entity class first, under both names.
#define SR_ENTITY_CLASS_OP(name)                                                            \
  static constexpr auto SR_##name = [](auto&&... args) -> decltype(auto) {                  \
    return ::app::store_entity_detail::typedCall<Entity>([&]() -> decltype(auto) {               \
      return ::app::NSManagedObject::SR_##name(StoreEntity::entityClass(),                       \
                                          std::forward<decltype(args)>(args)...);           \
    });                                                                                     \
  };                                                                                        \
  static constexpr auto name = SR_##name;

// A class operation that does not depend on the class, under both names.
#define SR_ENTITY_PLAIN_OP(name)                                                            \
  static constexpr auto SR_##name = [](auto&&... args) -> decltype(auto) {                  \
    return ::app::NSManagedObject::SR_##name(std::forward<decltype(args)>(args)...);             \
  };                                                                                        \
  static constexpr auto name = SR_##name;

// An object operation on this object, under both names.
#define SR_ENTITY_INSTANCE_OP(name)                                                         \
  template <class... Args>                                                                  \
  decltype(auto) SR_##name(Args&&... args) {                                                \
    return ::app::store_entity_detail::typedCall<Entity>([&]() -> decltype(auto) {               \
      return ::app::NSManagedObject::SR_##name(this->selfObject(), std::forward<Args>(args)...); \
    });                                                                                     \
  }                                                                                         \
  template <class... Args>                                                                  \
  decltype(auto) name(Args&&... args) {                                                     \
    return SR_##name(std::forward<Args>(args)...);                                          \
  }

template <class E, class Base = pf::ManagedObject>
class StoreEntity : public Base {
 public:
  using Entity = E;
  using Ptr = std::shared_ptr<E>;

  // The class as the store layer's operations take it: the class name and the
  // hooks it defines. Registers the class on first use.
  static const NSManagedObject::EntityClass& entityClass() {
    static const pf::NoDestructor<NSManagedObject::EntityClass> cls([] {
      NSManagedObject::EntityClass::EntityHook entityHook;
      NSManagedObject::EntityClass::InsertHook insertHook;
      if constexpr (requires(const pf::ManagedObjectContextPtr& c) {
                      { E::entityInManagedObjectContext(c) }
                          -> std::convertible_to<pf::EntityDescriptionPtr>;
                    }) {
        entityHook = [](const pf::ManagedObjectContextPtr& c) {
          return E::entityInManagedObjectContext(c);
        };
      }
      if constexpr (requires(const pf::ManagedObjectContextPtr& c) {
                      { E::insertInManagedObjectContext(c) }
                          -> std::convertible_to<pf::ManagedObjectPtr>;
                    }) {
        insertHook = [](const pf::ManagedObjectContextPtr& c) -> pf::ManagedObjectPtr {
          return E::insertInManagedObjectContext(c);
        };
      }
      NSManagedObject::EntityClass made(E::classInfoStatic().name, entityHook, insertHook);
      NSManagedObject::registerEntityClass(made);
      if constexpr (std::is_default_constructible_v<E> && !std::is_abstract_v<E>) {
        pf::ManagedObject::registerClass(made.name, [] { return std::make_shared<E>(); });
      }
      return made;
    }());
    return *cls;
  }
  static void registerEntityClass() { (void)entityClass(); }

  // This object as a shared pointer of the store's object type.
  pf::ManagedObjectPtr selfObject() {
    return std::static_pointer_cast<pf::ManagedObject>(this->shared_from_this());
  }

  // ---- Entities, creation and deletion (NSManagedObject+StoreRecord.h) ----
  SR_ENTITY_CLASS_OP(entityName)
  SR_ENTITY_CLASS_OP(entityDescriptionInContext)
  SR_ENTITY_CLASS_OP(entityDescription)
  SR_ENTITY_CLASS_OP(createInContext)
  SR_ENTITY_CLASS_OP(createEntity)
  SR_ENTITY_CLASS_OP(deleteAllMatchingPredicate)
  SR_ENTITY_CLASS_OP(truncateAllInContext)
  SR_ENTITY_CLASS_OP(truncateAll)
  SR_ENTITY_PLAIN_OP(setDefaultBatchSize)
  SR_ENTITY_PLAIN_OP(defaultBatchSize)
  // Plain functions, so that a braced list of names can be passed.
  static std::vector<pf::PropertyDescriptionPtr> SR_propertiesNamed(
      const std::vector<std::string>& names) {
    return NSManagedObject::SR_propertiesNamed(entityClass(), names);
  }
  static std::vector<pf::PropertyDescriptionPtr> propertiesNamed(
      const std::vector<std::string>& names) {
    return SR_propertiesNamed(names);
  }
  static std::vector<pf::SortDescriptor> SR_sortAscending(bool ascending,
                                                          const std::vector<std::string>& keys) {
    return NSManagedObject::SR_sortAscending(ascending, keys);
  }
  static std::vector<pf::SortDescriptor> sortAscending(bool ascending,
                                                       const std::vector<std::string>& keys) {
    return SR_sortAscending(ascending, keys);
  }
  static std::vector<pf::SortDescriptor> SR_ascendingSortDescriptors(
      const std::vector<std::string>& keys) {
    return NSManagedObject::SR_ascendingSortDescriptors(keys);
  }
  static std::vector<pf::SortDescriptor> ascendingSortDescriptors(
      const std::vector<std::string>& keys) {
    return SR_ascendingSortDescriptors(keys);
  }
  static std::vector<pf::SortDescriptor> SR_descendingSortDescriptors(
      const std::vector<std::string>& keys) {
    return NSManagedObject::SR_descendingSortDescriptors(keys);
  }
  static std::vector<pf::SortDescriptor> descendingSortDescriptors(
      const std::vector<std::string>& keys) {
    return SR_descendingSortDescriptors(keys);
  }
  SR_ENTITY_PLAIN_OP(executeFetchRequest)
  SR_ENTITY_PLAIN_OP(executeFetchRequestAndReturnFirstObject)
  SR_ENTITY_PLAIN_OP(performFetch)
  SR_ENTITY_INSTANCE_OP(deleteInContext)
  SR_ENTITY_INSTANCE_OP(deleteEntity)
  SR_ENTITY_INSTANCE_OP(inContext)
  SR_ENTITY_INSTANCE_OP(inThreadContext)

  // ---- Requests (NSManagedObject+StoreRequests.h) ----
  SR_ENTITY_CLASS_OP(createFetchRequestInContext)
  SR_ENTITY_CLASS_OP(createFetchRequest)
  SR_ENTITY_CLASS_OP(requestAllInContext)
  SR_ENTITY_CLASS_OP(requestAll)
  SR_ENTITY_CLASS_OP(requestAllWithPredicate)
  SR_ENTITY_CLASS_OP(requestAllWhere)
  SR_ENTITY_CLASS_OP(requestFirstWithPredicate)
  SR_ENTITY_CLASS_OP(requestFirstByAttribute)
  SR_ENTITY_CLASS_OP(requestAllSortedBy)
  SR_ENTITY_CLASS_OP(requestAllSortedByAscendingWithPredicate)
  SR_ENTITY_CLASS_OP(requestAllSortedByAscendingInContext)

  // ---- Finders (NSManagedObject+StoreFinders.h) ----
  SR_ENTITY_CLASS_OP(findAllInContext)
  SR_ENTITY_CLASS_OP(findAll)
  SR_ENTITY_CLASS_OP(findAllSortedBy)
  SR_ENTITY_CLASS_OP(findAllSortedByAscendingWithPredicate)
  SR_ENTITY_CLASS_OP(findAllSortedByAscendingInContext)
  SR_ENTITY_CLASS_OP(findAllWithPredicate)
  SR_ENTITY_CLASS_OP(findByAttribute)
  SR_ENTITY_CLASS_OP(findFirstInContext)
  SR_ENTITY_CLASS_OP(findFirst)
  SR_ENTITY_CLASS_OP(findFirstByAttribute)
  SR_ENTITY_CLASS_OP(findFirstOrderedByAttribute)
  SR_ENTITY_CLASS_OP(findFirstWithPredicate)
  SR_ENTITY_CLASS_OP(fetchController)
  SR_ENTITY_CLASS_OP(fetchAllWithDelegate)
  SR_ENTITY_CLASS_OP(fetchAllGroupedBy)
  SR_ENTITY_CLASS_OP(fetchAllGroupedByWithPredicateSortedByAscendingDelegate)
  SR_ENTITY_CLASS_OP(fetchAllGroupedByWithPredicateSortedByAscendingInContext)
  SR_ENTITY_CLASS_OP(fetchAllSortedByAscendingWithPredicateGroupByInContext)
  SR_ENTITY_CLASS_OP(fetchAllSortedBy)
  SR_ENTITY_CLASS_OP(fetchAllSortedByAscendingWithPredicateGroupByDelegate)

  // ---- Counts and aggregates (NSManagedObject+StoreAggregation.h) ----
  SR_ENTITY_CLASS_OP(countOfEntitiesWithContext)
  SR_ENTITY_CLASS_OP(countOfEntities)
  SR_ENTITY_CLASS_OP(countOfEntitiesWithPredicate)
  SR_ENTITY_CLASS_OP(numberOfEntitiesWithContext)
  SR_ENTITY_CLASS_OP(numberOfEntities)
  SR_ENTITY_CLASS_OP(numberOfEntitiesWithPredicate)
  SR_ENTITY_CLASS_OP(hasAtLeastOneEntityInContext)
  SR_ENTITY_CLASS_OP(hasAtLeastOneEntity)
  SR_ENTITY_CLASS_OP(aggregateOperation)
  SR_ENTITY_INSTANCE_OP(objectWithMinValueFor)
  SR_ENTITY_INSTANCE_OP(maxValueFor)

  // ---- Import (NSManagedObject+StoreRecord_DataImport.h) ----
  SR_ENTITY_CLASS_OP(importFromObject)
  SR_ENTITY_CLASS_OP(importFromArray)
  SR_ENTITY_INSTANCE_OP(importValuesForKeysWithObject)
  SR_ENTITY_INSTANCE_OP(performDataImportFromObject)
  SR_ENTITY_INSTANCE_OP(preImport)
  SR_ENTITY_INSTANCE_OP(postImport)
  SR_ENTITY_INSTANCE_OP(setAttributes)
  SR_ENTITY_INSTANCE_OP(importValue)
  SR_ENTITY_INSTANCE_OP(setRelationships)
  SR_ENTITY_INSTANCE_OP(findObjectForRelationship)
  SR_ENTITY_INSTANCE_OP(addObject)
};

#undef SR_ENTITY_CLASS_OP
#undef SR_ENTITY_PLAIN_OP
#undef SR_ENTITY_INSTANCE_OP

}  // namespace app
