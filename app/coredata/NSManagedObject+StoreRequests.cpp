/*
 * Builds configured fetch requests and hands them back; nothing here runs one. The forms are
 * layered: SR_createFetchRequestInContext ties a new request to its entity, the predicate and
 * sorted forms start from that, and the forms for a first object narrow a finished request
 * further. An overload without a context passes threadContext() to the fuller form, so the thread
 * that builds the request decides which context the entity is looked up in.
 */
#include "app/coredata/NSManagedObject+StoreRequests.h"

#include "app/coredata/NSManagedObjectContext+StoreThreading.h"

namespace app {

namespace NSManagedObject {

namespace {

using store_record_internal::threadContext;

// The sort term split at every ",", the keys kept as written.
std::vector<std::string> sortKeys(const std::string& sortTerm) {
  // Traced for "name,date": the comma is found at 4, so substr(0, 4) gives "name" and start
  // becomes 5; no further comma is found, so the rest, "date", is the last key. The result has one
  // key more than the term has commas, so it is never empty: "a,,b" gives "a", "" and "b".
  std::vector<std::string> keys;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = sortTerm.find(',', start);
    // The last key has no comma after it, so npos is passed as the length and the substring runs
    // to the end of the term.
    keys.push_back(sortTerm.substr(start, comma == std::string::npos ? std::string::npos
                                                                     : comma - start));
    // The test comes after the push so that the piece behind the last comma is kept as well.
    if (comma == std::string::npos) break;
    // After a trailing comma start equals the term's length. substr still accepts that position
    // and yields an empty key; only a start beyond the length would throw.
    start = comma + 1;
  }
  return keys;
}

}  // namespace

pf::FetchRequestPtr SR_createFetchRequestInContext(const EntityClass& cls,
                                                   const pf::ManagedObjectContextPtr& context) {
  auto request = std::make_shared<pf::FetchRequest>();
  // The context is needed only for this look-up. The request that is returned carries the entity,
  // or its name, and the context is not set on it here.
  if (auto entity = SR_entityDescriptionInContext(cls, context)) {
    request->setEntity(std::move(entity));
  } else {
    // Without an entity the request fails when it runs; the name says which.
    request->setEntityName(SR_entityName(cls));
  }
  return request;
}

pf::FetchRequestPtr SR_createFetchRequest(const EntityClass& cls) {
  // threadContext() is evaluated on each call, on the caller's thread, so the same call made from
  // two threads may resolve the entity through two different contexts.
  return SR_createFetchRequestInContext(cls, threadContext());
}

pf::FetchRequestPtr SR_requestAllInContext(const EntityClass& cls,
                                           const pf::ManagedObjectContextPtr& context) {
  return SR_createFetchRequestInContext(cls, context);
}

pf::FetchRequestPtr SR_requestAll(const EntityClass& cls) {
  return SR_createFetchRequestInContext(cls, threadContext());
}

pf::FetchRequestPtr SR_requestAllWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate,
                                               const pf::ManagedObjectContextPtr& context) {
  auto request = SR_createFetchRequestInContext(cls, context);
  // Set without a test, so a null predicate is passed on as null; SR_requestAllSortedBy skips the
  // call in that case.
  request->setPredicate(predicate);
  return request;
}

pf::FetchRequestPtr SR_requestAllWithPredicate(const EntityClass& cls,
                                               const pf::PredicatePtr& predicate) {
  return SR_requestAllWithPredicate(cls, predicate, threadContext());
}

pf::FetchRequestPtr SR_requestAllWhere(const EntityClass& cls, const std::string& key,
                                       const pf::Value& value,
                                       const pf::ManagedObjectContextPtr& context) {
  // "%K = %@" built directly: parsing the format for every look-up of an
  // import showed in its profile. An empty key keeps the parser's error.
  auto predicate = key.empty() ? pf::Predicate::withFormat("%K = %@", {key, value})
                               : pf::Predicate::equal(key, value);
  // Both ways of building the predicate end here, so a look-up by key gets its entity and
  // predicate exactly as a request with a ready-made predicate does.
  return SR_requestAllWithPredicate(cls, predicate, context);
}

pf::FetchRequestPtr SR_requestAllWhere(const EntityClass& cls, const std::string& key,
                                       const pf::Value& value) {
  return SR_requestAllWhere(cls, key, value, threadContext());
}

pf::FetchRequestPtr SR_requestFirstWithPredicate(const EntityClass& cls,
                                                 const pf::PredicatePtr& predicate,
                                                 const pf::ManagedObjectContextPtr& context) {
  auto request = SR_requestAllWithPredicate(cls, predicate, context);
  // The limit caps the result at one object. No sort is set, so when several objects match,
  // nothing in the request decides which of them is returned.
  request->setFetchLimit(1);
  // The object arrives with its property values loaded, which spares the further trip to the store
  // that a fault makes when it is first read.
  request->setReturnsObjectsAsFaults(false);
  return request;
}

pf::FetchRequestPtr SR_requestFirstWithPredicate(const EntityClass& cls,
                                                 const pf::PredicatePtr& predicate) {
  return SR_requestFirstWithPredicate(cls, predicate, threadContext());
}

pf::FetchRequestPtr SR_requestFirstByAttribute(const EntityClass& cls, const std::string& attribute,
                                               const pf::Value& value,
                                               const pf::ManagedObjectContextPtr& context) {
  auto request = SR_requestAllWhere(cls, attribute, value, context);
  // Unlike SR_requestFirstWithPredicate, this form leaves the faulting setting at the request's
  // default. Callers that read the values at once may therefore cause a second load.
  request->setFetchLimit(1);
  return request;
}

pf::FetchRequestPtr SR_requestFirstByAttribute(const EntityClass& cls, const std::string& attribute,
                                               const pf::Value& value) {
  return SR_requestFirstByAttribute(cls, attribute, value, threadContext());
}

pf::FetchRequestPtr SR_requestAllSortedBy(const EntityClass& cls, const std::string& sortTerm,
                                          bool ascending, const pf::PredicatePtr& predicate,
                                          const pf::ManagedObjectContextPtr& context) {
  // The sorted overloads all come through here, so a change to the batch size or the sort handling
  // reaches each of them.
  auto request = SR_createFetchRequestInContext(cls, context);
  if (predicate) request->setPredicate(predicate);
  request->setFetchBatchSize(SR_defaultBatchSize());
  // One direction covers all the keys: "name,date" with ascending false sorts both keys
  // descending, with date deciding only between equal names.
  request->setSortDescriptors(SR_sortAscending(ascending, sortKeys(sortTerm)));
  return request;
}

pf::FetchRequestPtr SR_requestAllSortedByAscendingWithPredicate(const EntityClass& cls,
                                                                const std::string& sortTerm,
                                                                bool ascending,
                                                                const pf::PredicatePtr& predicate) {
  // Despite the method's name the direction is the caller's: false gives a descending sort.
  return SR_requestAllSortedBy(cls, sortTerm, ascending, predicate, threadContext());
}

pf::FetchRequestPtr SR_requestAllSortedByAscendingInContext(
    const EntityClass& cls, const std::string& sortTerm, bool ascending,
    const pf::ManagedObjectContextPtr& context) {
  // The null predicate makes SR_requestAllSortedBy leave the request without one, so every object
  // of the entity is included.
  return SR_requestAllSortedBy(cls, sortTerm, ascending, nullptr, context);
}

pf::FetchRequestPtr SR_requestAllSortedBy(const EntityClass& cls, const std::string& sortTerm,
                                          bool ascending) {
  return SR_requestAllSortedBy(cls, sortTerm, ascending, nullptr, threadContext());
}

}  // namespace NSManagedObject

}  // namespace app
