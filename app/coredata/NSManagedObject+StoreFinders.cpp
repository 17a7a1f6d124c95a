/*
 * Fetches the objects of an entity class as a list, as a single first match, or through a
 * fetched-results controller. The list and first-object finders get a request from the SR_request
 * functions and hand it, with the same context, to the local helpers all and first, which execute
 * it and convert the outcome. The controller functions wrap a request in a controller and, except
 * for SR_fetchController, also run SR_performFetch before returning. Each form without a context
 * parameter passes threadContext() to a fuller form, so a change of behaviour belongs in the
 * fuller form.
 */
#include "app/coredata/NSManagedObject+StoreFinders.h"

#include "app/coredata/NSManagedObject+StoreRequests.h"
#include "app/coredata/NSManagedObjectContext+StoreThreading.h"
#include "app/coredata/StoreRecordInternal.h"

namespace app {

namespace NSManagedObject {

namespace {

using store_record_internal::threadContext;

// Shared last step of the list finders. Callers pass the context they built the request with. The
// optional is kept in the return type so that a failed fetch does not look like an entity without
// matches.
std::optional<ObjectList> all(const pf::FetchRequestPtr& request,
                              const pf::ManagedObjectContextPtr& context) {
  auto results = SR_executeFetchRequest(request, context);
  // A missing result has to leave here, before the dereference below. A failed fetch gives
  // nullopt, while a fetch that matches nothing goes on and gives a list of size 0.
  if (!results) return std::nullopt;
  return store_record_internal::objectsOf(*results);
}

// Shared last step of the first-object finders. The fetch hands back a generic value, which is
// converted to an object pointer. There is no optional here as there is in all, so a caller who
// must tell failure from no match needs a list finder.
pf::ManagedObjectPtr first(const pf::FetchRequestPtr& request,
                           const pf::ManagedObjectContextPtr& context) {
  return pf::managedObjectFromValue(SR_executeFetchRequestAndReturnFirstObject(request, context));
}

}  // namespace

// ---- All objects -------------------------------------------------------------------------------

std::optional<ObjectList> SR_findAllInContext(const EntityClass& cls,
                                              const pf::ManagedObjectContextPtr& context) {
  return all(SR_requestAllInContext(cls, context), context);
}

// threadContext() is evaluated once and its result is passed down, so the request is built and
// executed in the same context. The other short forms of the list and first-object finders work
// the same way.
std::optional<ObjectList> SR_findAll(const EntityClass& cls) {
  return SR_findAllInContext(cls, threadContext());
}

// The other SR_findAllSortedBy forms end here, and those without a predicate parameter pass
// nullptr for it. The sorted SR_findByAttribute does not pass through here but builds its own
// request, so a change to this function does not reach it.
std::optional<ObjectList> SR_findAllSortedBy(const EntityClass& cls, const std::string& sortTerm,
                                             bool ascending, const pf::PredicatePtr& predicate,
                                             const pf::ManagedObjectContextPtr& context) {
  return all(SR_requestAllSortedBy(cls, sortTerm, ascending, predicate, context), context);
}

std::optional<ObjectList> SR_findAllSortedByAscendingWithPredicate(
    const EntityClass& cls, const std::string& sortTerm, bool ascending,
    const pf::PredicatePtr& predicate) {
  return SR_findAllSortedBy(cls, sortTerm, ascending, predicate, threadContext());
}

std::optional<ObjectList> SR_findAllSortedByAscendingInContext(
    const EntityClass& cls, const std::string& sortTerm, bool ascending,
    const pf::ManagedObjectContextPtr& context) {
  return SR_findAllSortedBy(cls, sortTerm, ascending, nullptr, context);
}

std::optional<ObjectList> SR_findAllSortedBy(const EntityClass& cls, const std::string& sortTerm,
                                             bool ascending) {
  return SR_findAllSortedBy(cls, sortTerm, ascending, nullptr, threadContext());
}

std::optional<ObjectList> SR_findAllWithPredicate(const EntityClass& cls,
                                                  const pf::PredicatePtr& predicate,
                                                  const pf::ManagedObjectContextPtr& context) {
  return all(SR_requestAllWithPredicate(cls, predicate, context), context);
}

std::optional<ObjectList> SR_findAllWithPredicate(const EntityClass& cls,
                                                  const pf::PredicatePtr& predicate) {
  return SR_findAllWithPredicate(cls, predicate, threadContext());
}

std::optional<ObjectList> SR_findByAttribute(const EntityClass& cls, const std::string& attribute,
                                             const pf::Value& value,
                                             const pf::ManagedObjectContextPtr& context) {
  return all(SR_requestAllWhere(cls, attribute, value, context), context);
}

std::optional<ObjectList> SR_findByAttribute(const EntityClass& cls, const std::string& attribute,
                                             const pf::Value& value) {
  return SR_findByAttribute(cls, attribute, value, threadContext());
}

std::optional<ObjectList> SR_findByAttribute(const EntityClass& cls, const std::string& attribute,
                                             const pf::Value& value, const std::string& orderBy,
                                             bool ascending,
                                             const pf::ManagedObjectContextPtr& context) {
  // SR_requestAllSortedBy takes a predicate, not an attribute and a value, so the two are combined
  // first. %K inserts the attribute as a key path and %@ the value as a constant: attribute "age"
  // with value 30 becomes age = 30. With %@ in both places the attribute's name would be compared
  // as plain text instead of being looked up on the object.
  auto predicate = pf::Predicate::withFormat("%K = %@", {attribute, value});
  return all(SR_requestAllSortedBy(cls, orderBy, ascending, predicate, context), context);
}

std::optional<ObjectList> SR_findByAttribute(const EntityClass& cls, const std::string& attribute,
                                             const pf::Value& value, const std::string& orderBy,
                                             bool ascending) {
  return SR_findByAttribute(cls, attribute, value, orderBy, ascending, threadContext());
}

// ---- The first object ------------------------------------------------------------------------

pf::ManagedObjectPtr SR_findFirstInContext(const EntityClass& cls,
                                           const pf::ManagedObjectContextPtr& context) {
  return first(SR_requestAllInContext(cls, context), context);
}

pf::ManagedObjectPtr SR_findFirst(const EntityClass& cls) {
  return SR_findFirstInContext(cls, threadContext());
}

pf::ManagedObjectPtr SR_findFirstByAttribute(const EntityClass& cls, const std::string& attribute,
                                             const pf::Value& value,
                                             const pf::ManagedObjectContextPtr& context) {
  // The request comes from SR_requestFirstByAttribute, whereas SR_findByAttribute with the same
  // attribute and value uses SR_requestAllWhere. A change to the matching rule has to be made in
  // both request builders.
  return first(SR_requestFirstByAttribute(cls, attribute, value, context), context);
}

pf::ManagedObjectPtr SR_findFirstByAttribute(const EntityClass& cls, const std::string& attribute,
                                             const pf::Value& value) {
  return SR_findFirstByAttribute(cls, attribute, value, threadContext());
}

pf::ManagedObjectPtr SR_findFirstOrderedByAttribute(const EntityClass& cls,
                                                    const std::string& attribute, bool ascending,
                                                    const pf::ManagedObjectContextPtr& context) {
  auto request = SR_requestAllSortedBy(cls, attribute, ascending, nullptr, context);
  // The limit applies after sorting, so one row is enough to get the top of the order. For the
  // values 30, 12 and 45, ascending gives the object with 12 and descending the one with 45.
  // Without this line the request would ask for the whole sorted entity.
  request->setFetchLimit(1);
  return first(request, context);
}

pf::ManagedObjectPtr SR_findFirstOrderedByAttribute(const EntityClass& cls,
                                                    const std::string& attribute, bool ascending) {
  return SR_findFirstOrderedByAttribute(cls, attribute, ascending, threadContext());
}

pf::ManagedObjectPtr SR_findFirstWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate,
                                               const pf::ManagedObjectContextPtr& context) {
  // This form starts from the request made for a first match; the sorted and attribute-list forms
  // below start from the requests for all matches.
  return first(SR_requestFirstWithPredicate(cls, predicate, context), context);
}

pf::ManagedObjectPtr SR_findFirstWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate) {
  return SR_findFirstWithPredicate(cls, predicate, threadContext());
}

pf::ManagedObjectPtr SR_findFirstWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate,
                                               const std::string& sortTerm, bool ascending,
                                               const pf::ManagedObjectContextPtr& context) {
  // The predicate filters before the sort decides which match comes first. For the values 5, 9 and
  // 2 with a predicate that keeps those above 3, ascending gives the object with 5, not the one
  // with 2.
  return first(SR_requestAllSortedBy(cls, sortTerm, ascending, predicate, context), context);
}

pf::ManagedObjectPtr SR_findFirstWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate,
                                               const std::string& sortTerm, bool ascending) {
  return SR_findFirstWithPredicate(cls, predicate, sortTerm, ascending, threadContext());
}

pf::ManagedObjectPtr SR_findFirstWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate,
                                               const std::vector<std::string>& attributes,
                                               const pf::ManagedObjectContextPtr& context) {
  auto request = SR_requestAllWithPredicate(cls, predicate, context);
  // The request wants PropertyToFetch elements, so the vector is rebuilt from the range, one
  // element from each name. No lookup in the entity happens here, so the names have to be right as
  // the caller gives them.
  request->setPropertiesToFetch(std::vector<pf::PropertyToFetch>(attributes.begin(), attributes.end()));
  return first(request, context);
}

pf::ManagedObjectPtr SR_findFirstWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate,
                                               const std::vector<std::string>& attributes) {
  return SR_findFirstWithPredicate(cls, predicate, attributes, threadContext());
}

pf::ManagedObjectPtr SR_findFirstWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate,
                                               const std::string& sortTerm, bool ascending,
                                               const pf::ManagedObjectContextPtr& context,
                                               const std::vector<std::string>& attributes) {
  auto request = SR_requestAllSortedBy(cls, sortTerm, ascending, predicate, context);
  // Here the names are turned into the entity's properties first, unlike the unsorted form above,
  // which passes the strings on. The list only says what to fetch; the filter and the order are
  // already in the request.
  auto properties = SR_propertiesNamed(cls, attributes);
  request->setPropertiesToFetch(std::vector<pf::PropertyToFetch>(properties.begin(), properties.end()));
  return first(request, context);
}

pf::ManagedObjectPtr SR_findFirstWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate,
                                               const std::string& sortTerm, bool ascending,
                                               const std::vector<std::string>& attributes) {
  return SR_findFirstWithPredicate(cls, predicate, sortTerm, ascending, threadContext(),
                                   attributes);
}

// ---- Fetched-results controllers ---------------------------------------------------------------

ControllerPtr SR_fetchController(const EntityClass& cls, const pf::FetchRequestPtr& request,
                                 const ControllerDelegatePtr& delegate, bool useFileCache,
                                 const std::string& groupBy,
                                 const pf::ManagedObjectContextPtr& context) {
  // The name depends on the class alone: if SR_entityName gives "Person", the cache is
  // "StoreRecord-Cache-Person" whatever the predicate, sorting or grouping. Callers that ask for a
  // cache share that one name per class and should keep to one request configuration for it. The
  // functions below all pass false.
  std::string cacheName = useFileCache ? "StoreRecord-Cache-" + SR_entityName(cls) : "";
  auto controller =
      std::make_shared<pf::FetchedResultsController>(request, context, groupBy, cacheName);
  // Set before the controller leaves this function, so the delegate is in place when the functions
  // below run the fetch. It may be null: the forms without a delegate parameter pass nullptr.
  controller->setDelegate(delegate);
  return controller;
}

ControllerPtr SR_fetchAllWithDelegate(const EntityClass& cls, const ControllerDelegatePtr& delegate,
                                      const pf::ManagedObjectContextPtr& context) {
  auto controller =
      SR_fetchController(cls, SR_requestAllInContext(cls, context), delegate, false, "", context);
  // SR_fetchController only sets the controller up; this step loads its objects. The outcome is
  // not looked at here, so getting a controller back does not by itself show that the fetch
  // succeeded.
  SR_performFetch(controller);
  return controller;
}

ControllerPtr SR_fetchAllWithDelegate(const EntityClass& cls, const ControllerDelegatePtr& delegate) {
  return SR_fetchAllWithDelegate(cls, delegate, threadContext());
}

ControllerPtr SR_fetchAllGroupedBy(const EntityClass& cls, const std::string& groupBy,
                                   const pf::PredicatePtr& predicate, const std::string& sortTerm,
                                   bool ascending, const ControllerDelegatePtr& delegate,
                                   const pf::ManagedObjectContextPtr& context) {
  // The sort term goes into the request and the group key path only into the controller, and
  // nothing here makes them agree. Sections are cut from the sorted rows, so the leading sort key
  // has to keep each group together: grouping by "city" works with the sort term "city,name", but
  // sorting by "name" alone would scatter the cities.
  auto request = SR_requestAllSortedBy(cls, sortTerm, ascending, predicate, context);
  auto controller = SR_fetchController(cls, request, delegate, false, groupBy, context);
  SR_performFetch(controller);
  return controller;
}

ControllerPtr SR_fetchAllGroupedByWithPredicateSortedByAscendingDelegate(
    const EntityClass& cls, const std::string& groupBy, const pf::PredicatePtr& predicate,
    const std::string& sortTerm, bool ascending, const ControllerDelegatePtr& delegate) {
  return SR_fetchAllGroupedBy(cls, groupBy, predicate, sortTerm, ascending, delegate,
                              threadContext());
}

ControllerPtr SR_fetchAllGroupedByWithPredicateSortedByAscendingInContext(
    const EntityClass& cls, const std::string& groupBy, const pf::PredicatePtr& predicate,
    const std::string& sortTerm, bool ascending, const pf::ManagedObjectContextPtr& context) {
  // With a null delegate nobody is told of later changes; the caller reads the results from the
  // returned controller.
  return SR_fetchAllGroupedBy(cls, groupBy, predicate, sortTerm, ascending, nullptr, context);
}

ControllerPtr SR_fetchAllGroupedBy(const EntityClass& cls, const std::string& groupBy,
                                   const pf::PredicatePtr& predicate, const std::string& sortTerm,
                                   bool ascending) {
  return SR_fetchAllGroupedBy(cls, groupBy, predicate, sortTerm, ascending, nullptr,
                              threadContext());
}

ControllerPtr SR_fetchAllSortedByAscendingWithPredicateGroupByInContext(
    const EntityClass& cls, const std::string& sortTerm, bool ascending,
    const pf::PredicatePtr& predicate, const std::string& groupBy,
    const pf::ManagedObjectContextPtr& context) {
  // The steps of SR_fetchAllGroupedBy are written out here rather than called, so a change made
  // there does not carry over to this function.
  auto request = SR_requestAllSortedBy(cls, sortTerm, ascending, predicate, context);
  auto controller = SR_fetchController(cls, request, nullptr, false, groupBy, threadContext());
  SR_performFetch(controller);
  return controller;
}

ControllerPtr SR_fetchAllSortedBy(const EntityClass& cls, const std::string& sortTerm,
                                  bool ascending, const pf::PredicatePtr& predicate,
                                  const std::string& groupBy) {
  return SR_fetchAllSortedByAscendingWithPredicateGroupByInContext(cls, sortTerm, ascending,
                                                                   predicate, groupBy,
                                                                   threadContext());
}

ControllerPtr SR_fetchAllSortedBy(const EntityClass& cls, const std::string& sortTerm,
                                  bool ascending, const pf::PredicatePtr& predicate,
                                  const std::string& groupBy, const ControllerDelegatePtr& delegate,
                                  const pf::ManagedObjectContextPtr& context) {
  // The two strings change places: sortTerm moves from second to fourth argument and groupBy from
  // fifth to second. Both are std::string, so a mix-up here would still compile and would group by
  // the sort term.
  return SR_fetchAllGroupedBy(cls, groupBy, predicate, sortTerm, ascending, delegate, context);
}

ControllerPtr SR_fetchAllSortedByAscendingWithPredicateGroupByDelegate(
    const EntityClass& cls, const std::string& sortTerm, bool ascending,
    const pf::PredicatePtr& predicate, const std::string& groupBy,
    const ControllerDelegatePtr& delegate) {
  // Reaches SR_fetchAllGroupedBy in two hops, through the seven-argument SR_fetchAllSortedBy. The
  // context is fixed at the first hop, so the request and the controller share it.
  return SR_fetchAllSortedBy(cls, sortTerm, ascending, predicate, groupBy, delegate,
                             threadContext());
}

}  // namespace NSManagedObject

}  // namespace app
