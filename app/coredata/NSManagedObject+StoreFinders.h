// Finders of an entity class. Each form without a context works in the calling
// thread's context. A finder of all objects answers nothing when the fetch
// failed (the error goes to StoreRecord::handleErrors) and otherwise the
// objects, possibly none; a finder of the first object answers null both for
// no match and for a failed fetch.
//
// Fetched-results controllers serve lists grouped into sections.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/coredata/NSManagedObject+StoreRecord.h"
#include "app/coredata/StoreRecordShorthand.h"

namespace app {

namespace NSManagedObject {

using ObjectList = std::vector<pf::ManagedObjectPtr>;

// ---- All objects ------------------------------------------------------------------
std::optional<ObjectList> SR_findAllInContext(const EntityClass& cls,
                                              const pf::ManagedObjectContextPtr& context);
// By Core Data's rules the objects stay bound to the context they were fetched in, so use them on
// the calling thread and do not hand them to another one. No filter or limit is passed, which
// matters for an entity with many objects.
std::optional<ObjectList> SR_findAll(const EntityClass& cls);
// Sorted by the sort term (keys split at ","), all the one direction.
std::optional<ObjectList> SR_findAllSortedBy(const EntityClass& cls, const std::string& sortTerm,
                                             bool ascending, const pf::PredicatePtr& predicate,
                                             const pf::ManagedObjectContextPtr& context);
// This form and the next both take a class, a sort term, a direction and one pointer, so the name
// tells which pointer is meant. Here it is the predicate, and null leaves the list unfiltered.
std::optional<ObjectList> SR_findAllSortedByAscendingWithPredicate(
    const EntityClass& cls, const std::string& sortTerm, bool ascending,
    const pf::PredicatePtr& predicate);
// The caller chooses the context and gets the whole entity, since a null predicate is passed on.
std::optional<ObjectList> SR_findAllSortedByAscendingInContext(
    const EntityClass& cls, const std::string& sortTerm, bool ascending,
    const pf::ManagedObjectContextPtr& context);
// The single direction covers each key of the term: with "city,name" and false, the cities run
// from Z to A and so do the names within a city.
std::optional<ObjectList> SR_findAllSortedBy(const EntityClass& cls, const std::string& sortTerm,
                                             bool ascending);
// There is no sort term, so do not rely on the order of the list. Use the SR_findAllSortedBy form
// with a predicate where the order matters.
std::optional<ObjectList> SR_findAllWithPredicate(const EntityClass& cls,
                                                  const pf::PredicatePtr& predicate,
                                                  const pf::ManagedObjectContextPtr& context);
std::optional<ObjectList> SR_findAllWithPredicate(const EntityClass& cls,
                                                  const pf::PredicatePtr& predicate);
// The objects whose attribute equals the value ("%K = %@"), optionally sorted.
std::optional<ObjectList> SR_findByAttribute(const EntityClass& cls, const std::string& attribute,
                                             const pf::Value& value,
                                             const pf::ManagedObjectContextPtr& context);
// Matches by equality only. For a range or several conditions, build a predicate and use
// SR_findAllWithPredicate.
std::optional<ObjectList> SR_findByAttribute(const EntityClass& cls, const std::string& attribute,
                                             const pf::Value& value);
// The attribute picks the objects and orderBy only arranges them, so the two may differ: attribute
// "city", value "Rome" and orderBy "name" list the objects of Rome by name. orderBy is a sort
// term, so it may hold several keys split at ",".
std::optional<ObjectList> SR_findByAttribute(const EntityClass& cls, const std::string& attribute,
                                             const pf::Value& value, const std::string& orderBy,
                                             bool ascending,
                                             const pf::ManagedObjectContextPtr& context);
// Leaving out orderBy and ascending selects the unsorted form instead; the two go together, as no
// overload takes only one of them.
std::optional<ObjectList> SR_findByAttribute(const EntityClass& cls, const std::string& attribute,
                                             const pf::Value& value, const std::string& orderBy,
                                             bool ascending);

// ---- The first object ---------------------------------------------------------------
pf::ManagedObjectPtr SR_findFirstInContext(const EntityClass& cls,
                                           const pf::ManagedObjectContextPtr& context);
// No sort term is passed, so which object counts as the first is open when the entity holds
// several. SR_findFirstOrderedByAttribute lets a value decide.
pf::ManagedObjectPtr SR_findFirst(const EntityClass& cls);
// Best suited to an attribute whose values are unique. With duplicates one of the matching objects
// comes back, and no sort term says which.
pf::ManagedObjectPtr SR_findFirstByAttribute(const EntityClass& cls, const std::string& attribute,
                                             const pf::Value& value,
                                             const pf::ManagedObjectContextPtr& context);
pf::ManagedObjectPtr SR_findFirstByAttribute(const EntityClass& cls, const std::string& attribute,
                                             const pf::Value& value);
// Gives the object with the smallest value when ascending and the largest otherwise, taken over
// the whole entity. The attribute is passed on as a sort term, so "city,name" settles a tie in
// city by name.
pf::ManagedObjectPtr SR_findFirstOrderedByAttribute(const EntityClass& cls,
                                                    const std::string& attribute, bool ascending,
                                                    const pf::ManagedObjectContextPtr& context);
// The result is the object, not its value, and it is null for an empty entity, so check it before
// reading the attribute.
pf::ManagedObjectPtr SR_findFirstOrderedByAttribute(const EntityClass& cls,
                                                    const std::string& attribute, bool ascending);
// If several objects may match and it matters which one is returned, use the form with a sort
// term.
pf::ManagedObjectPtr SR_findFirstWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate,
                                               const pf::ManagedObjectContextPtr& context);
pf::ManagedObjectPtr SR_findFirstWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate);
// findFirstWithPredicate:sortedBy:ascending:
pf::ManagedObjectPtr SR_findFirstWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate,
                                               const std::string& sortTerm, bool ascending,
                                               const pf::ManagedObjectContextPtr& context);
// Both this form and the one that takes attributes and a context have four arguments. The type
// after the predicate selects between them: a string is a sort term, a vector is the attributes.
pf::ManagedObjectPtr SR_findFirstWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate,
                                               const std::string& sortTerm, bool ascending);
// findFirstWithPredicate:andRetrieveAttributes: (the names themselves are the
// properties to fetch).
pf::ManagedObjectPtr SR_findFirstWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate,
                                               const std::vector<std::string>& attributes,
                                               const pf::ManagedObjectContextPtr& context);
// A bare pair of braces for the attributes could also be read as an empty context pointer, since
// another three-argument form ends in a context. Write out the vector type when passing an empty
// list.
pf::ManagedObjectPtr SR_findFirstWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate,
                                               const std::vector<std::string>& attributes);
// findFirstWithPredicate:sortedBy:ascending:inContext:andRetrieveAttributes:
// (the entity's properties of those names are fetched).
pf::ManagedObjectPtr SR_findFirstWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate,
                                               const std::string& sortTerm, bool ascending,
                                               const pf::ManagedObjectContextPtr& context,
                                               const std::vector<std::string>& attributes);
// The attributes directly follow the direction here, while the form above has the context between
// them. The names are looked up among the entity's properties in both.
pf::ManagedObjectPtr SR_findFirstWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate,
                                               const std::string& sortTerm, bool ascending,
                                               const std::vector<std::string>& attributes);

// ---- Fetched-results controllers ----------------------------------------------------
using ControllerPtr = std::shared_ptr<pf::FetchedResultsController>;
using ControllerDelegatePtr = std::shared_ptr<pf::FetchedResultsControllerDelegate>;

// A new controller on the request and context, grouped by the key path, with
// the cache name "StoreRecord-Cache-<class name>" when asked for (no cache
// otherwise) and the delegate set. Not fetched yet.
ControllerPtr SR_fetchController(const EntityClass& cls, const pf::FetchRequestPtr& request,
                                 const ControllerDelegatePtr& delegate, bool useFileCache,
                                 const std::string& groupBy,
                                 const pf::ManagedObjectContextPtr& context);
// Every object, no cache, no grouping; fetched.
ControllerPtr SR_fetchAllWithDelegate(const EntityClass& cls, const ControllerDelegatePtr& delegate,
                                      const pf::ManagedObjectContextPtr& context);
// The controller watches the calling thread's context, so call this on the thread whose context
// the delegate should hear about.
ControllerPtr SR_fetchAllWithDelegate(const EntityClass& cls, const ControllerDelegatePtr& delegate);
// Sorted, with the predicate, grouped; fetched.
ControllerPtr SR_fetchAllGroupedBy(const EntityClass& cls, const std::string& groupBy,
                                   const pf::PredicatePtr& predicate, const std::string& sortTerm,
                                   bool ascending, const ControllerDelegatePtr& delegate,
                                   const pf::ManagedObjectContextPtr& context);
// This form and the next differ only in the type of the last argument, a delegate here and a
// context there, so the names keep them apart. Here the context is the calling thread's.
ControllerPtr SR_fetchAllGroupedByWithPredicateSortedByAscendingDelegate(
    const EntityClass& cls, const std::string& groupBy, const pf::PredicatePtr& predicate,
    const std::string& sortTerm, bool ascending, const ControllerDelegatePtr& delegate);
// No delegate is attached. A caller that wants to hear of changes can set one on the returned
// controller or use the full form of SR_fetchAllGroupedBy.
ControllerPtr SR_fetchAllGroupedByWithPredicateSortedByAscendingInContext(
    const EntityClass& cls, const std::string& groupBy, const pf::PredicatePtr& predicate,
    const std::string& sortTerm, bool ascending, const pf::ManagedObjectContextPtr& context);
// The group key path comes before the predicate and the sort term after it. Choose a sort term
// whose leading key follows the grouping, such as group "city" with sort term "city,name".
ControllerPtr SR_fetchAllGroupedBy(const EntityClass& cls, const std::string& groupBy,
                                   const pf::PredicatePtr& predicate, const std::string& sortTerm,
                                   bool ascending);
// The request is built in the given context but the controller runs in the
// calling thread's context; no delegate, no cache; fetched.
ControllerPtr SR_fetchAllSortedByAscendingWithPredicateGroupByInContext(
    const EntityClass& cls, const std::string& sortTerm, bool ascending,
    const pf::PredicatePtr& predicate, const std::string& groupBy,
    const pf::ManagedObjectContextPtr& context);
// Takes the arguments in another order than the five-argument SR_fetchAllGroupedBy. The call (cls,
// "city,name", true, predicate, "city") here asks for the same list as (cls, "city", predicate,
// "city,name", true) there. Both strings have the same type, so the compiler does not notice when
// they are exchanged.
ControllerPtr SR_fetchAllSortedBy(const EntityClass& cls, const std::string& sortTerm,
                                  bool ascending, const pf::PredicatePtr& predicate,
                                  const std::string& groupBy);
// SR_fetchAllGroupedBy with the arguments rearranged; fetched.
ControllerPtr SR_fetchAllSortedBy(const EntityClass& cls, const std::string& sortTerm,
                                  bool ascending, const pf::PredicatePtr& predicate,
                                  const std::string& groupBy, const ControllerDelegatePtr& delegate,
                                  const pf::ManagedObjectContextPtr& context);
// The counterpart of SR_fetchAllGroupedByWithPredicateSortedByAscendingDelegate with the sort term
// first and the group key path after the predicate.
ControllerPtr SR_fetchAllSortedByAscendingWithPredicateGroupByDelegate(
    const EntityClass& cls, const std::string& sortTerm, bool ascending,
    const pf::PredicatePtr& predicate, const std::string& groupBy,
    const ControllerDelegatePtr& delegate);

// One line for each function name, not for each overload: findFirstWithPredicate stands here once
// for all its forms. A finder with a new name needs a line of its own here, given without the SR_
// prefix.
SR_SHORTHAND(findAllInContext)
SR_SHORTHAND(findAll)
SR_SHORTHAND(findAllSortedBy)
SR_SHORTHAND(findAllSortedByAscendingWithPredicate)
SR_SHORTHAND(findAllSortedByAscendingInContext)
SR_SHORTHAND(findAllWithPredicate)
SR_SHORTHAND(findByAttribute)
SR_SHORTHAND(findFirstInContext)
SR_SHORTHAND(findFirst)
SR_SHORTHAND(findFirstByAttribute)
SR_SHORTHAND(findFirstOrderedByAttribute)
SR_SHORTHAND(findFirstWithPredicate)
SR_SHORTHAND(fetchController)
SR_SHORTHAND(fetchAllWithDelegate)
SR_SHORTHAND(fetchAllGroupedBy)
SR_SHORTHAND(fetchAllGroupedByWithPredicateSortedByAscendingDelegate)
SR_SHORTHAND(fetchAllGroupedByWithPredicateSortedByAscendingInContext)
SR_SHORTHAND(fetchAllSortedByAscendingWithPredicateGroupByInContext)
SR_SHORTHAND(fetchAllSortedBy)
SR_SHORTHAND(fetchAllSortedByAscendingWithPredicateGroupByDelegate)

}  // namespace NSManagedObject

}  // namespace app
