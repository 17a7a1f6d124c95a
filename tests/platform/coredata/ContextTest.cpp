// Contexts: the parent chain (a child sees its ancestors' unsaved changes,
// saves travel up one level at a time), fetch requests (predicates with bound
// values, sorting, limits, result types, aggregates) and the save
// notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/coredata/FetchedResultsController.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/platform/coredata/CoreDataFixtures.h"

namespace pf {
namespace {

using testing::childOf;
using testing::count;
using testing::fetch;
using testing::insertItem;
using testing::openStore;
using testing::rootContext;
using testing::saveOK;
using testing::texts;

// Gives each test its own temporary directory, a coordinator with one store in it, and a root
// context on that coordinator. Tests build children on root, or open the same path again to see
// what really reached the file.
class ContextTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so the tests can use model, coordinator
  // and root without checking them.
  void SetUp() override {
    ASSERT_TRUE(model);
    coordinator = openStore(model, path);
    root = rootContext(coordinator);
  }
  // Three stored items: a(1), b(2), c(3).
  void storeABC() {
    // The three counts differ and rise with the names, so sorting by name or by count gives the
    // same order and index 0, 1, 2 means a, b, c.
    insertItem(root, "a", Value(1));
    insertItem(root, "b", Value(2));
    insertItem(root, "c", Value(3));
    // ASSERT_TRUE returns from this helper alone: a failed save marks the test as failed, but the
    // calling test still runs on.
    ASSERT_TRUE(saveOK(root));
  }
  // What a brand-new coordinator finds in the file.
  std::uint64_t storedCount(const std::string& entity = "Item") {
    // A second coordinator on the same path shares no unsaved state with root, so the result
    // counts saved rows. This is how tests tell "saved into the parent" from "saved into the
    // file".
    return count(rootContext(openStore(model, path)), entity);
  }

  // Declared first because path is initialised from it. Members are destroyed in reverse order, so
  // the fixture's root and coordinator handles are released before the directory object goes.
  testing::TempDir dir;
  ManagedObjectModelPtr model = testing::testModel();
  std::string path = dir.file("store.sqlite");
  PersistentStoreCoordinatorPtr coordinator;
  ManagedObjectContextPtr root;
};

// Builds three levels of contexts and saves nothing after storeABC, so each expected list has to
// come from merging stored rows with the pending changes of every level above.
TEST_F(ContextTest, AChildSeesItsAncestorsUnsavedChanges) {
  storeABC();
  auto stored = fetch(root, "Item", "", {}, {SortDescriptor("name")});
  stored[1]->setValueForKey("count", Value(20));  // b changed
  // Index 2 is c because the fetch above sorted by name. Root now reads a=1, b=20, d=4, while the
  // file still holds a=1, b=2, c=3.
  root->deleteObject(stored[2]);                  // c deleted
  insertItem(root, "d", Value(4));                // d inserted

  auto child = childOf(root);
  EXPECT_EQ(texts(fetch(child, "Item", "", {}, {SortDescriptor("name")}), "name"),
            (std::vector<std::string>{"a", "b", "d"}));
  // Three stored rows, minus the deleted c, plus the inserted d. Counting has to merge just as
  // fetching does.
  EXPECT_EQ(count(child, "Item"), 3u);
  // The stored b has count 2 and would fail this test; it matches because its unsaved 20 is what
  // gets compared. The sort uses the unsaved value too, so d (4) comes before b (20).
  auto big = fetch(child, "Item", "count > %@", {Value(3)}, {SortDescriptor("count")});
  EXPECT_EQ(texts(big, "name"), (std::vector<std::string>{"d", "b"}));
  EXPECT_EQ(big[1]->valueForKey("count"), Value(20));
  EXPECT_EQ(count(child, "Item", "count > %@", {Value(3)}), 2u);
  EXPECT_NE(big[1], stored[1]);  // the child's own object for b

  // A grandchild adds its own changes on top.
  auto grandchild = childOf(child);
  // This change is made in the child, not the grandchild, so the grandchild has to gather from
  // every level: a=100 from child, b=20 and d=4 from root, e=5 of its own.
  fetch(child, "Item", "name == %@", {Value("a")})[0]->setValueForKey("count", Value(100));
  insertItem(grandchild, "e", Value(5));
  EXPECT_EQ(texts(fetch(grandchild, "Item", "", {}, {SortDescriptor("count", false)}), "name"),
            (std::vector<std::string>{"a", "b", "e", "d"}));
  // Matches a (100), b (20) and e (5); d with 4 falls just below the bound.
  EXPECT_EQ(count(grandchild, "Item", "count >= %@", {Value(5)}), 3u);

  // Limits and offsets apply after the merge.
  FetchRequest top("Item");
  top.setSortDescriptors({SortDescriptor("count", false)});
  top.setFetchLimit(2);
  // The merged descending order is a, b, e, d. Offset 1 skips a and limit 2 keeps b and e.
  top.setFetchOffset(1);
  EXPECT_EQ(texts(*grandchild->fetchObjects(top), "name"), (std::vector<std::string>{"b", "e"}));
  // The count honours offset and limit as well: 2, not the 4 objects that match the request.
  EXPECT_EQ(grandchild->countForFetchRequest(top), 2u);
  // The store itself still has a, b, c unchanged.
  EXPECT_EQ(storedCount(), 3u);
}

// Makes one insert, one update and one delete in a child, then checks after each save which level
// holds them.
TEST_F(ContextTest, SavesTravelUpOneLevelAtATime) {
  storeABC();
  auto child = childOf(root);
  insertItem(child, "new", Value(9));
  // Fetched after the insert, so the list is a, b, c, new. The new item sorts last and leaves a
  // and b at indexes 0 and 1.
  auto items = fetch(child, "Item", "", {}, {SortDescriptor("name")});
  items[0]->setValueForKey("count", Value(10));  // a
  child->deleteObject(items[1]);                   // b

  // Saving a child turns its changes into pending changes of the parent. Root therefore ends up
  // with the same one insert, one update and one delete, and must be saved itself before the file
  // changes.
  ASSERT_TRUE(saveOK(child));
  EXPECT_FALSE(child->hasChanges());
  EXPECT_TRUE(root->hasChanges());
  EXPECT_EQ(root->insertedObjects().size(), 1u);
  EXPECT_EQ(root->updatedObjects().size(), 1u);
  EXPECT_EQ(root->deletedObjects().size(), 1u);
  EXPECT_EQ(storedCount(), 3u);  // nothing reached the file yet

  ASSERT_TRUE(saveOK(root));
  EXPECT_FALSE(root->hasChanges());
  auto fresh = rootContext(openStore(model, path));
  EXPECT_EQ(texts(fetch(fresh, "Item", "", {}, {SortDescriptor("name")}), "name"),
            (std::vector<std::string>{"a", "c", "new"}));
  EXPECT_EQ(fetch(fresh, "Item", "name == %@", {Value("a")})[0]->valueForKey("count"), Value(10));

  // The child's objects stay usable and one per id after the root saved.
  auto again = fetch(child, "Item", "", {}, {SortDescriptor("name")});
  EXPECT_EQ(again.size(), 3u);
  // Pointer equality: the child hands back the object it already had for a rather than building a
  // second one for the same id.
  EXPECT_EQ(again[0], items[0]);
}

// An observer that counts did-save posts from root shows that an empty save returns true, leaves
// the error unset and announces nothing.
TEST_F(ContextTest, ASaveWithNothingToSaveSucceedsQuietly) {
  int posts = 0;
  auto& center = NotificationCenter::defaultCenter();
  auto token = center.addObserver(this, kManagedObjectContextDidSaveNotification, root.get(),
                                  [&](const Notification&) { ++posts; });
  EXPECT_FALSE(root->hasChanges());
  ErrorPtr error;
  EXPECT_TRUE(root->save(&error));
  EXPECT_FALSE(error);
  EXPECT_EQ(posts, 0);
  // The observer captures the local posts by reference and the center outlives this test, so the
  // registration has to end before the function returns.
  center.removeObserver(token);
}

// Runs the same predicates against stored rows and against unsaved objects, which are matched by
// different means, and expects identical answers from both.
TEST_F(ContextTest, PredicatesUseBoundValuesAndAgreeWithUnsavedObjects) {
  // The names hold characters that mean something in SQL: quotes, the wildcards % and _, and a
  // closing bracket. Each item's count is its name's length, so "50xoff" gets 6 and the last name,
  // at 22, has the maximum.
  const char* names[] = {"a'b", "123", "50%_off", "50xoff", "plain", "x\"); DROP TABLE \"ZItem"};
  for (const char* n : names) insertItem(root, n, Value(static_cast<int>(std::string(n).size())));
  ASSERT_TRUE(saveOK(root));
  // The same objects, unsaved, in a second store's context: matched in memory.
  auto memoryRoot = rootContext(openStore(model, dir.file("memory.sqlite")));
  for (const char* n : names) insertItem(memoryRoot, n, Value(static_cast<int>(std::string(n).size())));
  // The child has no changes of its own; it finds the six items through its parent's unsaved
  // inserts.
  auto memoryChild = childOf(memoryRoot);

  // Expected names are a set because these fetches have no sort order. As a pattern, a bare "_"
  // would match any character and so every name here; taken literally it is found in "50%_off"
  // alone. BEGINSWITH "50" fits two names, and count 6 leaves "50xoff".
  struct Case {
    const char* format;
    std::vector<Value> args;
    std::set<std::string> expected;
  } cases[] = {
      {"name == %@", {Value("a'b")}, {"a'b"}},
      {"name = %@", {Value(123)}, {"123"}},  // a number equals its text
      {"name CONTAINS %@", {Value("%_")}, {"50%_off"}},
      {"name CONTAINS %@", {Value("_")}, {"50%_off"}},
      {"name CONTAINS %@", {Value("OFF")}, {}},  // case-sensitive
      {"name IN %@", {Value::array({Value("plain"), Value("123"), Value("zzz")})}, {"plain", "123"}},
      {"name BEGINSWITH %@ AND count == %@", {Value("50"), Value(6)}, {"50xoff"}},
      {"name == %@", {Value("x\"); DROP TABLE \"ZItem")}, {"x\"); DROP TABLE \"ZItem"}},
      {"count == max(count)", {}, {"x\"); DROP TABLE \"ZItem"}},
  };
  for (const auto& c : cases) {
    for (const auto& ctx : {root, memoryChild}) {
      auto found = texts(fetch(ctx, "Item", c.format, c.args), "name");
      EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), c.expected)
          << c.format << (ctx == root ? " (store)" : " (memory)");
    }
  }
  EXPECT_EQ(count(root, "Item"), 6u);  // the table is still there

  // Object references: SELF == an object, SELF IN ids.
  auto plain = fetch(root, "Item", "name == %@", {Value("plain")})[0];
  // The object is cast to its Object base so that a Value can carry it as a reference; the fetch
  // must then return that very object.
  auto byObject = fetch(root, "Item", "SELF == %@", {Value(std::static_pointer_cast<Object>(plain))});
  ASSERT_EQ(byObject.size(), 1u);
  EXPECT_EQ(byObject[0], plain);
  Value ids = Value::array({Value(std::const_pointer_cast<ManagedObjectID>(plain->objectID()))});
  // The id was taken from root's object but is looked up in a new child, so ids identify an object
  // across contexts. The lower-case self works like SELF.
  EXPECT_EQ(fetch(childOf(root), "Item", "self IN %@", {ids}).size(), 1u);
  auto unsaved = fetch(memoryChild, "Item", "name == %@", {Value("plain")})[0];
  // This object has not been saved to any store, so its id can be matched only against the objects
  // in memory.
  Value unsavedIds = Value::array({Value(std::const_pointer_cast<ManagedObjectID>(unsaved->objectID()))});
  EXPECT_EQ(fetch(memoryChild, "Item", "self IN %@", {unsavedIds}).size(), 1u);
}

// Checks tie-breaking by a second sort key when saved and unsaved rows mix, then that requests
// which cannot be answered report an error instead of an empty result.
TEST_F(ContextTest, SortingByTwoKeysAndBadRequests) {
  struct Row {
    const char* name;
    int count;
  } rows[] = {{"b", 2}, {"a", 2}, {"c", 1}, {"d", 3}};
  for (const auto& r : rows) insertItem(root, r.name, Value(r.count));
  ASSERT_TRUE(saveOK(root));
  insertItem(root, "aa", Value(2));  // unsaved: sorted in memory with the others
  // Root holds the unsaved "aa" itself while the child sees it through its parent. Three items
  // share count 2, so the name decides: a, aa, b going up and b, aa, a going down.
  for (const auto& ctx : {root, childOf(root)}) {
    EXPECT_EQ(texts(fetch(ctx, "Item", "", {}, {SortDescriptor("count"), SortDescriptor("name")}),
                    "name"),
              (std::vector<std::string>{"c", "a", "aa", "b", "d"}));
    EXPECT_EQ(texts(fetch(ctx, "Item", "", {},
                          {SortDescriptor("count", false), SortDescriptor("name", false)}),
                    "name"),
              (std::vector<std::string>{"d", "b", "aa", "a", "c"}));
  }
  // Four ways to fail: a sort key that is a relationship, an unknown entity, no entity at all, and
  // a predicate on an unknown key. The first and last name a valid entity and go wrong only
  // through what is set below.
  struct Bad {
    FetchRequest request;
  } bad[] = {{FetchRequest("Item")}, {FetchRequest("NoSuchEntity")}, {FetchRequest()},
             {FetchRequest("Item")}};
  bad[0].request.setSortDescriptors({SortDescriptor("group")});
  bad[3].request.setPredicate(Predicate::withFormat("nosuchkey == 1"));
  for (auto& b : bad) {
    ErrorPtr error;
    EXPECT_FALSE(root->executeFetchRequest(b.request, &error).has_value()) << b.request.description();
    EXPECT_TRUE(error);
    // Cleared so that the check after the count proves that the count set an error itself, not
    // that the fetch left one behind.
    error.reset();
    // Failure has its own marker value, so callers can tell it from a valid count of 0.
    EXPECT_EQ(root->countForFetchRequest(b.request, &error), ManagedObjectContext::kNotFound);
    EXPECT_TRUE(error);
  }
  // No store at all: fetches fail instead of answering.
  auto storeless = rootContext(PersistentStoreCoordinator::create(model));
  ErrorPtr error;
  // The result is an empty optional, not an empty list: "could not ask" differs from "found
  // nothing".
  EXPECT_FALSE(storeless->executeFetchRequest(FetchRequest("Item"), &error).has_value());
  EXPECT_EQ(error->code(), CoreDataError::CoreData);
  // Inserting works without a store; it is the save that has nowhere to write and fails.
  insertItem(storeless, "x");
  error.reset();
  EXPECT_FALSE(storeless->save(&error));
  EXPECT_TRUE(error);
}

// Covers the forms a result can take: aggregate dictionaries, dictionaries of chosen properties,
// object ids and a count.
TEST_F(ContextTest, ResultTypesAndAggregates) {
  for (int n : {3, 9, 5}) insertItem(root, "n" + std::to_string(n), Value(n));
  ASSERT_TRUE(saveOK(root));

  // Runs one aggregate over "count" and returns the single value found under the "result" key.
  auto aggregate = [&](const ManagedObjectContextPtr& ctx, const std::string& function,
                       AttributeType type) {
    auto description = std::make_shared<ExpressionDescription>(
        "result",
        Expression::forFunction(function, {Expression::forKeyPath("count")}), type);
    FetchRequest request("Item");
    request.setPropertiesToFetch({ExpressionDescriptionPtr(description)});
    request.setResultType(FetchRequestResultType::Dictionary);
    ErrorPtr error;
    auto results = ctx->executeFetchRequest(request, &error);
    EXPECT_TRUE(results.has_value()) << (error ? error->description() : "");
    // A null Value makes the caller's comparison fail with a message, where calling front() on a
    // missing or empty result would be undefined behaviour.
    if (!results || results->size() != 1) return Value();
    return results->front().get("result");
  };
  Value max = aggregate(root, "max:", AttributeType::Integer32);
  {
    // A limit bounds the one result row, not the objects aggregated.
    auto description = std::make_shared<ExpressionDescription>(
        "result", Expression::forFunction("max:", {Expression::forKeyPath("count")}),
        AttributeType::Integer32);
    FetchRequest limited("Item");
    limited.setPropertiesToFetch({ExpressionDescriptionPtr(description)});
    limited.setResultType(FetchRequestResultType::Dictionary);
    limited.setFetchLimit(1);
    auto results = root->executeFetchRequest(limited);
    ASSERT_TRUE(results && results->size() == 1);
    EXPECT_EQ(results->front().get("result"), Value(9));
  }
  EXPECT_EQ(max, Value(9));
  // The value comes back in the type declared in the expression description, here Integer32; the
  // sum and count below ask for Integer64 and compare with 64-bit values.
  EXPECT_EQ(max.kind(), Value::Kind::Int32);
  EXPECT_EQ(aggregate(root, "min:", AttributeType::Integer32), Value(3));
  // 3 + 9 + 5 = 17, which also gives the average below: 17 / 3, about 5.67, compared with a
  // tolerance because it is a double.
  EXPECT_EQ(aggregate(root, "sum:", AttributeType::Integer64), Value(std::int64_t{17}));
  EXPECT_EQ(aggregate(root, "count:", AttributeType::Integer64), Value(std::int64_t{3}));
  EXPECT_NEAR(aggregate(root, "average:", AttributeType::Double).doubleValue(), 17.0 / 3, 1e-9);

  // Unsaved changes of the chain count too.
  auto child = childOf(root);
  insertItem(child, "n12", Value(12));
  EXPECT_EQ(aggregate(child, "max:", AttributeType::Integer32), Value(12));
  // The child has not saved, so its 12 must not leak into the parent, whose maximum stays 9.
  EXPECT_EQ(aggregate(root, "max:", AttributeType::Integer32), Value(9));

  FetchRequest names("Item");
  names.setResultType(FetchRequestResultType::Dictionary);
  names.setPropertiesToFetch({"name"});
  // Sorting may use a property that is not fetched: count orders the rows, so n3 comes first, yet
  // each dictionary holds just the name.
  names.setSortDescriptors({SortDescriptor("count")});
  auto dicts = root->executeFetchRequest(names);
  ASSERT_TRUE(dicts);
  ASSERT_EQ(dicts->size(), 3u);
  EXPECT_EQ((*dicts)[0], Value::dictionary({{"name", Value("n3")}}));

  FetchRequest ids("Item");
  ids.setResultType(FetchRequestResultType::ManagedObjectID);
  ids.setPredicate(Predicate::withFormat("count == 9"));
  auto idResults = root->executeFetchRequest(ids);
  ASSERT_TRUE(idResults && idResults->size() == 1);
  auto id = (*idResults)[0].objectAs<ManagedObjectID>();
  ASSERT_TRUE(id);
  // An id result carries no property values; the context turns it back into an object when one is
  // needed.
  EXPECT_EQ(root->existingObjectWithID(id)->valueForKey("name"), Value("n9"));

  FetchRequest counting("Item");
  counting.setResultType(FetchRequestResultType::Count);
  auto counted = root->executeFetchRequest(counting);
  ASSERT_TRUE(counted && counted->size() == 1);
  // A count result is a list with one number in it. It is 3 because n12 is still unsaved in the
  // child.
  EXPECT_EQ((*counted)[0].integerValue(), 3);
}

// Checks the order and contents of the notifications from a child's save, then uses the contents
// of another save to bring a sibling context up to date.
TEST_F(ContextTest, SaveNotificationsNameTheObjects) {
  storeABC();
  auto stored = fetch(root, "Item", "", {}, {SortDescriptor("name")});
  auto child = childOf(root);
  auto childItems = fetch(child, "Item", "", {}, {SortDescriptor("name")});
  // Inserted after childItems was fetched, so indexes 0 and 2 there are still a and c.
  auto added = insertItem(child, "z");
  childItems[0]->setValueForKey("count", Value(11));
  child->deleteObject(childItems[2]);

  auto& center = NotificationCenter::defaultCenter();
  std::vector<std::string> order;
  Value info;
  bool permanentDuringWillSave = false;
  auto willToken = center.addObserver(this, kManagedObjectContextWillSaveNotification, child.get(),
                                      [&](const Notification& n) {
                                        order.push_back("will");
                                        EXPECT_EQ(n.object, child.get());
                                        // Observers may use the saving context.
                                        auto inserted = child->insertedObjects();
                                        // Calls back into the context from inside its own save, so
                                        // the save must not hold anything that would block or
                                        // upset this. The new object must have a permanent id as
                                        // soon as the call returns.
                                        EXPECT_TRUE(child->obtainPermanentIDsForObjects(inserted));
                                        permanentDuringWillSave =
                                            !inserted.empty() &&
                                            !inserted[0]->objectID()->isTemporaryID();
                                      });
  auto didToken = center.addObserver(this, kManagedObjectContextDidSaveNotification, child.get(),
                                     [&](const Notification& n) {
                                       order.push_back("did");
                                       info = n.userInfo;
                                     });
  ASSERT_TRUE(saveOK(child));
  // Both observers refer to locals of this test, so they are removed as soon as the save they
  // watch is over.
  center.removeObserver(willToken);
  center.removeObserver(didToken);

  EXPECT_EQ(order, (std::vector<std::string>{"will", "did"}));
  EXPECT_TRUE(permanentDuringWillSave);
  // Turns one list of the did-save payload into object pointers. The comparisons below are by
  // pointer, so the payload has to name the child's own objects, not copies or the parent's.
  auto objectsOf = [&](const char* key) {
    std::vector<ManagedObjectPtr> out;
    Value list = info.get(key);
    for (std::size_t i = 0; i < list.count(); ++i) out.push_back(list.at(i).objectAs<ManagedObject>());
    return out;
  };
  EXPECT_EQ(objectsOf(kInsertedObjectsKey), std::vector<ManagedObjectPtr>{added});
  EXPECT_EQ(objectsOf(kUpdatedObjectsKey), std::vector<ManagedObjectPtr>{childItems[0]});
  EXPECT_EQ(objectsOf(kDeletedObjectsKey), std::vector<ManagedObjectPtr>{childItems[2]});

  // The parent knows the new object under the same permanent id.
  EXPECT_TRUE(root->objectRegisteredForID(added->objectID()));
  ASSERT_TRUE(saveOK(root));
  auto again = fetch(child, "Item", "name == %@", {Value("z")});
  ASSERT_EQ(again.size(), 1u);
  // The child still maps the saved row to the object it inserted, even after its id became
  // permanent and the root wrote it to the file.
  EXPECT_EQ(again[0], added);

  // Another context merges what was saved.
  auto observerCtx = rootContext(coordinator);
  // Loaded before the writer changes anything, so a and b hold older state: a has count 11 from
  // the saves above. Without objects already in this context the merge would have nothing visible
  // to update.
  auto a = fetch(observerCtx, "Item", "name == %@", {Value("a")})[0];
  auto b = fetch(observerCtx, "Item", "name == %@", {Value("b")})[0];
  auto writer = rootContext(coordinator);
  auto wa = fetch(writer, "Item", "name == %@", {Value("a")})[0];
  auto wb = fetch(writer, "Item", "name == %@", {Value("b")})[0];
  wa->setValueForKey("count", Value(42));
  writer->deleteObject(wb);
  Value saved;
  auto token = center.addObserver(this, kManagedObjectContextDidSaveNotification, writer.get(),
                                  [&](const Notification& n) { saved = n.userInfo; });
  ASSERT_TRUE(saveOK(writer));
  center.removeObserver(token);
  // The payload describes the writer's objects; this context applies it to its own. The a it
  // already holds changes from 11 to 42, and the deleted b loses its context.
  observerCtx->mergeChangesFromContextDidSave(saved);
  EXPECT_EQ(a->valueForKey("count"), Value(42));
  EXPECT_FALSE(b->managedObjectContext());
}

// Follows one group and its items through a nullifying delete, a link made in a child context, and
// the delete of the group itself.
TEST_F(ContextTest, RelationshipsFollowDeletesAndParents) {
  auto group = root->insertNewObject("Group");
  auto x = insertItem(root, "x");
  auto y = insertItem(root, "y");
  group->setObjectsForRelationship("items", {x, y});
  ASSERT_TRUE(saveOK(root));

  // Deleting an item takes it out of its group (nullify).
  root->deleteObject(x);
  EXPECT_EQ(texts(group->objectsForRelationship("items"), "name"), std::vector<std::string>{"y"});
  ASSERT_TRUE(saveOK(root));
  auto fresh = rootContext(openStore(model, path));
  auto freshGroup = fetch(fresh, "Group")[0];
  EXPECT_EQ(texts(freshGroup->objectsForRelationship("items"), "name"),
            std::vector<std::string>{"y"});

  // A child links a new item; the parent sees the link once the child saves.
  auto child = childOf(root);
  auto childGroup = fetch(child, "Group")[0];
  auto z = insertItem(child, "z");
  z->setObjectForRelationship("group", childGroup);
  // Only z's side of the link was set, yet the group's side shows it: y, inherited from the
  // parent, plus z.
  EXPECT_EQ(childGroup->objectsForRelationship("items").size(), 2u);
  ASSERT_TRUE(saveOK(child));
  EXPECT_EQ(texts(group->objectsForRelationship("items"), "name"),
            (std::vector<std::string>{"y", "z"}));

  // Deleting the group leaves its items without one, in memory and in the file.
  root->deleteObject(group);
  // Root's own object for the z that the child created; its link must be cleared by the delete
  // alone, before any save.
  auto rootZ = fetch(root, "Item", "name == %@", {Value("z")})[0];
  EXPECT_FALSE(rootZ->objectForRelationship("group"));
  ASSERT_TRUE(saveOK(root));
  EXPECT_EQ(storedCount("Group"), 0u);
  // Deleting the group must not take its items along: y and z remain, x having been deleted
  // earlier.
  EXPECT_EQ(storedCount("Item"), 2u);
  auto after = rootContext(openStore(model, path));
  for (const auto& item : fetch(after, "Item")) EXPECT_FALSE(item->objectForRelationship("group"));
}

// Leaves one unsaved change and one unsaved insert behind, then checks that reset drops both and
// cuts existing objects off from the context.
TEST_F(ContextTest, ResetForgetsEverything) {
  storeABC();
  auto a = fetch(root, "Item", "name == %@", {Value("a")})[0];
  a->setValueForKey("count", Value(60));
  insertItem(root, "q");
  root->reset();
  EXPECT_FALSE(root->hasChanges());
  EXPECT_FALSE(a->managedObjectContext());
  EXPECT_EQ(count(root, "Item"), 3u);
  auto again = fetch(root, "Item", "name == %@", {Value("a")})[0];
  // The local a keeps the old object alive, so its address cannot be reused and unequal pointers
  // really mean a new object. That one reads the stored 1, not the discarded 60.
  EXPECT_NE(again, a);
  EXPECT_EQ(again->valueForKey("count"), Value(1));
}

// Walks objects through unchanged, updated, inserted and deleted, checking the flags and the
// context's lists as they move.
TEST_F(ContextTest, ObjectFlagsAndChangedValues) {
  storeABC();
  auto a = fetch(root, "Item", "name == %@", {Value("a")})[0];
  EXPECT_FALSE(a->hasChanges());
  a->setValueForKey("count", Value(1));  // the same value: no change
  EXPECT_FALSE(a->isUpdated());
  a->setValueForKey("count", Value(2));
  // Setting amount to null does not add it to changedValues, which lists just the count that went
  // from 1 to 2.
  a->setValueForKey("amount", Value());
  EXPECT_TRUE(a->isUpdated());
  EXPECT_EQ(a->changedValues(), Value::dictionary({{"count", Value(2)}}));
  // A changed relationship reads as its object, read through the context
  // under the lock the object already holds.
  auto group = root->insertNewObject("Group");
  a->setObjectForRelationship("group", group);
  EXPECT_EQ(a->changedValues(),
            Value::dictionary({{"count", Value(2)},
                               {"group", Value(std::static_pointer_cast<Object>(group))}}));
  auto n = insertItem(root, "n");
  EXPECT_TRUE(n->isInserted());
  root->deleteObject(n);  // never saved: simply gone
  EXPECT_FALSE(n->isInserted());
  EXPECT_FALSE(n->managedObjectContext());
  root->deleteObject(a);
  EXPECT_TRUE(a->isDeleted());
  // The item had pending updates when it was deleted. It has to leave the updated list and appear
  // under deleted, not in both.
  EXPECT_EQ(root->updatedObjects().size(), 0u);
  EXPECT_EQ(root->deletedObjects(), std::vector<ManagedObjectPtr>{a});
}

// Checks sorting, sectioning, delegate calls and what is left after a failed fetch.
TEST_F(ContextTest, AFetchedResultsControllerGroupsItsResults) {
  struct Row {
    const char* name;
    int count;
  } rows[] = {{"b", 2}, {"a", 1}, {"c", 2}, {"d", 3}};
  for (const auto& r : rows) insertItem(root, r.name, Value(r.count));
  ASSERT_TRUE(saveOK(root));

  // Counts the calls so that the test can see one will/did pair for the one successful fetch.
  struct Delegate : FetchedResultsControllerDelegate {
    int will = 0, did = 0;
    void controllerWillChangeContent(FetchedResultsController&) override { ++will; }
    void controllerDidChangeContent(FetchedResultsController&) override { ++did; }
  };
  auto delegate = std::make_shared<Delegate>();
  auto request = FetchRequest::withEntityName("Item");
  request->setSortDescriptors({SortDescriptor("count"), SortDescriptor("name")});
  // Sections come from count, which is also the first sort key, so objects of one section are
  // adjacent: "1" has a, "2" has b and c, "3" has d.
  FetchedResultsController controller(request, root, "count", "StoreRecord-Cache-Item");
  controller.setDelegate(delegate);
  EXPECT_TRUE(controller.fetchedObjects().empty());
  ErrorPtr error;
  ASSERT_TRUE(controller.performFetch(&error)) << (error ? error->description() : "");
  EXPECT_EQ(texts(controller.fetchedObjects(), "name"),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  auto sections = controller.sections();
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].name, "1");
  EXPECT_EQ(texts(sections[1].objects, "name"), (std::vector<std::string>{"b", "c"}));
  // The arguments are section, then position within it: (2, 0) is d. Section 3 is past the end and
  // gives null instead of failing.
  EXPECT_EQ(controller.objectAtIndexPath(2, 0)->valueForKey("name"), Value("d"));
  EXPECT_FALSE(controller.objectAtIndexPath(3, 0));
  EXPECT_EQ(delegate->will, 1);
  EXPECT_EQ(delegate->did, 1);
  EXPECT_EQ(controller.cacheName(), "StoreRecord-Cache-Item");

  // The controller shares this request object, so the new sort key takes effect at the next
  // performFetch and makes it fail.
  request->setSortDescriptors({SortDescriptor("nosuchkey")});
  EXPECT_FALSE(controller.performFetch(&error));
  EXPECT_EQ(controller.fetchedObjects().size(), 4u);  // the last results stay
}

}  // namespace
}  // namespace pf
