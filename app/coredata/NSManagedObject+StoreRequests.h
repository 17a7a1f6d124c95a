// Fetch requests for an entity class. Each form without a context works in the
// calling thread's context.
//
// Sorted requests take a sort term: the text is split at every "," into keys,
// used as written (blanks around a comma stay part of the key), each sorted
// with the one direction, the first key first. They get the default batch
// size.
#pragma once

#include <string>

#include "app/coredata/NSManagedObject+StoreRecord.h"
#include "app/coredata/StoreRecordShorthand.h"

namespace app {

namespace NSManagedObject {

// A request for every object of the class's entity: no predicate, no sort, no limit.
pf::FetchRequestPtr SR_createFetchRequestInContext(const EntityClass& cls,
                                                   const pf::ManagedObjectContextPtr& context);
pf::FetchRequestPtr SR_createFetchRequest(const EntityClass& cls);
pf::FetchRequestPtr SR_requestAllInContext(const EntityClass& cls,
                                           const pf::ManagedObjectContextPtr& context);
pf::FetchRequestPtr SR_requestAll(const EntityClass& cls);
// The same with the predicate.
pf::FetchRequestPtr SR_requestAllWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate,
                                               const pf::ManagedObjectContextPtr& context);
pf::FetchRequestPtr SR_requestAllWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate);
// The same with the predicate "%K = %@" of the key and the value.
pf::FetchRequestPtr SR_requestAllWhere(const EntityClass& cls, const std::string& key,
                                       const pf::Value& value,
                                       const pf::ManagedObjectContextPtr& context);
pf::FetchRequestPtr SR_requestAllWhere(const EntityClass& cls, const std::string& key,
                                       const pf::Value& value);
// With the predicate, fetch limit 1, objects not returned as faults.
pf::FetchRequestPtr SR_requestFirstWithPredicate(const EntityClass& cls,
                                                 const pf::PredicatePtr& predicate,
                                                 const pf::ManagedObjectContextPtr& context);
pf::FetchRequestPtr SR_requestFirstWithPredicate(const EntityClass& cls,
                                                 const pf::PredicatePtr& predicate);
// SR_requestAllWhere with fetch limit 1.
pf::FetchRequestPtr SR_requestFirstByAttribute(const EntityClass& cls, const std::string& attribute,
                                               const pf::Value& value,
                                               const pf::ManagedObjectContextPtr& context);
pf::FetchRequestPtr SR_requestFirstByAttribute(const EntityClass& cls, const std::string& attribute,
                                               const pf::Value& value);
// Sorted requests (see above); the predicate is set only when given.
pf::FetchRequestPtr SR_requestAllSortedBy(const EntityClass& cls, const std::string& sortTerm,
                                          bool ascending, const pf::PredicatePtr& predicate,
                                          const pf::ManagedObjectContextPtr& context);
pf::FetchRequestPtr SR_requestAllSortedByAscendingWithPredicate(const EntityClass& cls,
                                                                const std::string& sortTerm,
                                                                bool ascending,
                                                                const pf::PredicatePtr& predicate);
pf::FetchRequestPtr SR_requestAllSortedByAscendingInContext(
    const EntityClass& cls, const std::string& sortTerm, bool ascending,
    const pf::ManagedObjectContextPtr& context);
pf::FetchRequestPtr SR_requestAllSortedBy(const EntityClass& cls, const std::string& sortTerm,
                                          bool ascending);

SR_SHORTHAND(createFetchRequestInContext)
SR_SHORTHAND(createFetchRequest)
SR_SHORTHAND(requestAllInContext)
SR_SHORTHAND(requestAll)
SR_SHORTHAND(requestAllWithPredicate)
SR_SHORTHAND(requestAllWhere)
SR_SHORTHAND(requestFirstWithPredicate)
SR_SHORTHAND(requestFirstByAttribute)
SR_SHORTHAND(requestAllSortedBy)
SR_SHORTHAND(requestAllSortedByAscendingWithPredicate)
SR_SHORTHAND(requestAllSortedByAscendingInContext)

}  // namespace NSManagedObject

}  // namespace app
