// Fixtures of the object-store tests: the small test model, stores in a
// fresh temporary directory, and short-hands for fetching.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/ManagedObjectModel.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/coredata/Predicate.h"
#include "tests/support/TestSupport.h"

namespace pf::testing {

// The test model (Item, Group, Tag, Strict) from the data folder.
inline ManagedObjectModelPtr testModel() {
  ErrorPtr error;
  auto model = ManagedObjectModel::modelWithContentsOfFile(
      std::string(BRENOXA_TEST_DATA_DIR) + "/Test.mom", &error);
  EXPECT_TRUE(model) << (error ? error->description() : "");
  return model;
}

// A coordinator on `model` with an SQLite store at `path` (asserts success).
inline PersistentStoreCoordinatorPtr openStore(const ManagedObjectModelPtr& model,
                                               const std::string& path) {
  auto coordinator = PersistentStoreCoordinator::create(model);
  ErrorPtr error;
  auto store = coordinator->addPersistentStore(kSQLiteStoreType, "", path, Value(), &error);
  EXPECT_TRUE(store) << (error ? error->description() : "");
  return coordinator;
}

// A private-queue context directly on a coordinator.
inline ManagedObjectContextPtr rootContext(const PersistentStoreCoordinatorPtr& coordinator) {
  auto context = ManagedObjectContext::create(ConcurrencyType::PrivateQueue);
  context->setPersistentStoreCoordinator(coordinator);
  return context;
}

inline ManagedObjectContextPtr childOf(const ManagedObjectContextPtr& parent,
                                       ConcurrencyType type = ConcurrencyType::PrivateQueue) {
  auto context = ManagedObjectContext::create(type);
  context->setParentContext(parent);
  return context;
}

// Every object of an entity matching `format` (no predicate when empty),
// sorted by the given keys.
inline std::vector<ManagedObjectPtr> fetch(const ManagedObjectContextPtr& context,
                                           const std::string& entity,
                                           const std::string& format = "",
                                           std::vector<Value> args = {},
                                           std::vector<SortDescriptor> sort = {}) {
  FetchRequest request(entity);
  if (!format.empty()) {
    ErrorPtr perror;
    request.setPredicate(Predicate::withFormat(format, std::move(args), &perror));
    EXPECT_TRUE(request.predicate()) << (perror ? perror->description() : "");
  }
  request.setSortDescriptors(std::move(sort));
  ErrorPtr error;
  auto objects = context->fetchObjects(request, &error);
  EXPECT_TRUE(objects.has_value()) << (error ? error->description() : "");
  return objects.value_or(std::vector<ManagedObjectPtr>{});
}

inline std::uint64_t count(const ManagedObjectContextPtr& context, const std::string& entity,
                           const std::string& format = "", std::vector<Value> args = {}) {
  FetchRequest request(entity);
  if (!format.empty()) request.setPredicate(Predicate::withFormat(format, std::move(args)));
  ErrorPtr error;
  auto n = context->countForFetchRequest(request, &error);
  EXPECT_NE(n, ManagedObjectContext::kNotFound) << (error ? error->description() : "");
  return n;
}

// The values of one key of the objects, as texts.
inline std::vector<std::string> texts(const std::vector<ManagedObjectPtr>& objects,
                                      const std::string& key) {
  std::vector<std::string> out;
  for (const auto& o : objects) out.push_back(o->valueForKey(key).stringValue());
  return out;
}

inline ManagedObjectPtr insertItem(const ManagedObjectContextPtr& context, const std::string& name,
                                   Value count = Value()) {
  auto item = context->insertNewObject("Item");
  EXPECT_TRUE(item);
  item->setValueForKey("name", Value(name));
  if (!count.isNil()) item->setValueForKey("count", count);
  return item;
}

inline bool saveOK(const ManagedObjectContextPtr& context) {
  ErrorPtr error;
  bool ok = context->save(&error);
  EXPECT_TRUE(ok) << (error ? error->description() : "");
  return ok;
}

}  // namespace pf::testing
