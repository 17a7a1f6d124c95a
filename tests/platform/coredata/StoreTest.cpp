// The SQLite store under a coordinator: persistence across coordinators,
// model version checks, ids, value conversion, several coordinators on one
// file, the save conflicts of the merge policies, and a home without file
// locks.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <filesystem>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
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

// Each test runs on a new fixture object, so it starts with a directory of its own and no store
// file at path. Tests open several coordinators on that one path: what a second coordinator sees
// has to come through the file, while two contexts on one coordinator share its store. Most checks
// of persistence therefore read back through a fresh openStore and not through the context that
// wrote.
class StoreTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  ManagedObjectModelPtr model = testing::testModel();
  // Built from dir, so it has to stay declared after it: members are initialized in the order of
  // their declaration.
  std::string path = dir.file("store.sqlite");
};

TEST_F(StoreTest, ValuesAndRelationshipsSurviveAFreshCoordinator) {
  {
    // The context and its objects are locals of this block and are let go at its end, so the
    // values checked further down are read from the file and not from objects still in memory.
    auto ctx = rootContext(openStore(model, path));
    auto group = ctx->insertNewObject("Group");
    group->setValueForKey("title", Value("G"));
    auto a = insertItem(ctx, "a", Value(7));
    // 2^40 needs more than 32 bits; cut to 32 bits it would come back as 0. The fractions used
    // here (2.5, 0.25 and the date's .5) are exact in binary, which is why the checks below can
    // compare for equality without a tolerance.
    a->setValueForKey("big", Value(std::int64_t{1} << 40));
    a->setValueForKey("amount", Value(2.5));
    a->setValueForKey("ratio", Value(0.25f));
    a->setValueForKey("flag", Value(true));
    a->setValueForKey("when", Value(Date{1'700'000'000.5}));
    // The leading zero byte would end a C string at length 0, and 255 is no valid UTF-8, so the
    // bytes survive only if they are stored with their length and as binary.
    a->setValueForKey("blob", Value(Data{0, 1, 2, 255}));
    auto b = insertItem(ctx, "b");
    // The relationship is set once from each end: a names its group, and the group adds b. The
    // checks before the save then cover both directions of the inverse.
    a->setObjectForRelationship("group", group);
    group->addObjectToRelationship("items", b);
    auto t1 = ctx->insertNewObject("Tag");
    auto t2 = ctx->insertNewObject("Tag");
    t1->setValueForKey("label", Value("one"));
    t2->setValueForKey("label", Value("two"));
    // Given in the reverse of the order of creation, so that the later check for "two", "one"
    // fails if the tags come back in insertion order.
    a->setObjectsForRelationship("tags", {t2, t1});
    // Both sides of the inverse are kept in step before any save.
    EXPECT_EQ(group->objectsForRelationship("items").size(), 2u);
    EXPECT_EQ(b->objectForRelationship("group"), group);
    ASSERT_TRUE(saveOK(ctx));
  }
  auto ctx = rootContext(openStore(model, path));
  // The sort makes items[0] the object "a" and items[1] the object "b"; the index-based checks
  // below rely on it.
  auto items = fetch(ctx, "Item", "", {}, {SortDescriptor("name")});
  ASSERT_EQ(items.size(), 2u);
  auto a = items[0];
  EXPECT_EQ(a->valueForKey("name"), Value("a"));
  EXPECT_EQ(a->valueForKey("count").kind(), Value::Kind::Int32);
  EXPECT_EQ(a->valueForKey("count").intValue(), 7);
  EXPECT_EQ(a->valueForKey("big").integerValue(), std::int64_t{1} << 40);
  EXPECT_EQ(a->valueForKey("amount"), Value(2.5));
  EXPECT_EQ(a->valueForKey("ratio"), Value(0.25f));
  EXPECT_EQ(a->valueForKey("flag"), Value(true));
  EXPECT_EQ(a->valueForKey("when"), Value(Date{1'700'000'000.5}));
  EXPECT_EQ(a->valueForKey("blob"), Value(Data{0, 1, 2, 255}));
  // b was inserted without an amount or a count: an attribute with no default reads back as nil,
  // one with a default as that default.
  EXPECT_TRUE(items[1]->valueForKey("amount").isNil());
  EXPECT_EQ(items[1]->valueForKey("count").intValue(), 0);  // the model's default

  auto group = a->objectForRelationship("group");
  ASSERT_TRUE(group);
  EXPECT_EQ(group->valueForKey("title"), Value("G"));
  // Compares the object itself: reached from a or from b, the group is one instance within this
  // context.
  EXPECT_EQ(items[1]->objectForRelationship("group"), group);
  EXPECT_EQ(texts(group->objectsForRelationship("items"), "name"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(texts(a->objectsForRelationship("tags"), "label"),
            (std::vector<std::string>{"two", "one"}));
  EXPECT_EQ(a->valueForKeyPath("group.title"), Value("G"));
}

TEST_F(StoreTest, AStoreMadeForAnotherModelIsRefused) {
  { openStore(model, path); }
  // Has an entity of the same name, but its "name" attribute is an integer where the fixture's
  // model holds text, so the difference lies in the attributes and not in the list of entity names
  // alone.
  auto other = ManagedObjectModel::fromJSON(
      R"({"entities": [{"name": "Item", "attributes": [{"name": "name", "type": "Integer 64"}]}]})");
  // Without options the mismatch itself is the error. With both migration options set the store
  // goes on to look for the model the file was made with, finds none, and reports that instead.
  struct Case {
    Value options;
    std::int64_t code;
  } cases[] = {
      {Value(), CoreDataError::PersistentStoreIncompatibleVersionHash},
      {Value::dictionary({{kMigratePersistentStoresAutomaticallyOption, Value(true)},
                          {kInferMappingModelAutomaticallyOption, Value(true)}}),
       CoreDataError::MigrationMissingSourceModel},
  };
  for (const auto& c : cases) {
    auto coordinator = PersistentStoreCoordinator::create(other);
    ErrorPtr error;
    EXPECT_FALSE(coordinator->addPersistentStore(kSQLiteStoreType, "", path, c.options, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), c.code);
    // A refused store must not stay registered with the coordinator.
    EXPECT_TRUE(coordinator->persistentStores().empty());
  }
  // The store itself is untouched: its own model still opens it.
  auto again = PersistentStoreCoordinator::create(model);
  EXPECT_TRUE(again->addPersistentStore(kSQLiteStoreType, "", path, Value()));
}

TEST_F(StoreTest, FilesThatAreNoStoreAreRefused) {
  testing::writeFile(path, "this is not a database, just text that is long enough to matter");
  auto coordinator = PersistentStoreCoordinator::create(model);
  ErrorPtr error;
  EXPECT_FALSE(coordinator->addPersistentStore(kSQLiteStoreType, "", path, Value(), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), CoreDataError::FileReadCorruptFile);

  // Unlike the text file above, this is a valid SQLite database; it merely lacks what a store
  // writes into its own files. Both cases give the same error code.
  std::string foreign = dir.file("foreign.sqlite");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE people (name TEXT)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // Cleared so that the assertion after the next call cannot pass on the error left by the
  // previous one.
  error.reset();
  EXPECT_FALSE(coordinator->addPersistentStore(kSQLiteStoreType, "", foreign, Value(), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), CoreDataError::FileReadCorruptFile);
}

TEST_F(StoreTest, StoreOptionsAndTypes) {
  auto coordinator = PersistentStoreCoordinator::create(model);
  ErrorPtr error;
  EXPECT_FALSE(coordinator->addPersistentStore("XML", "", path, Value(), &error));
  EXPECT_EQ(error->code(), CoreDataError::PersistentStoreInvalidType);
  error.reset();
  Value badPragma = Value::dictionary(
      {{kSQLitePragmasOption, Value::dictionary({{"journal_mode", Value("WAL; DROP TABLE x")}})}});
  EXPECT_FALSE(coordinator->addPersistentStore(kSQLiteStoreType, "", path, badPragma, &error));
  ASSERT_TRUE(error);

  Value options = Value::dictionary(
      {{kSQLitePragmasOption, Value::dictionary({{"journal_mode", Value("WAL")}})}});
  // The location is given as a file URL here, and URL() returns the plain path.
  auto store = coordinator->addPersistentStore(kSQLiteStoreType, "", "file://" + path, options);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->URL(), path);
  EXPECT_EQ(store->identifier().size(), 36u);
  EXPECT_EQ(coordinator->persistentStores(), std::vector<PersistentStorePtr>{store});
  // The same file again, this time as a plain path: it still counts as already added, although the
  // two spellings differ.
  EXPECT_FALSE(coordinator->addPersistentStore(kSQLiteStoreType, "", path, Value(), &error));
  EXPECT_EQ(error->code(), CoreDataError::PersistentStoreOperation);

  // WAL mode is recorded in the database file itself, so a separate plain connection can read
  // which mode the store really set.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
  sqlite3_finalize(st);
  sqlite3_close(db);

  auto memory = PersistentStoreCoordinator::create(model);
  ASSERT_TRUE(memory->addPersistentStore(kInMemoryStoreType, "", "", Value()));
  // Saved through one context and counted through another on the same coordinator: the rows live
  // in the in-memory store, not in the context that made them.
  auto ctx = rootContext(memory);
  insertItem(ctx, "m");
  ASSERT_TRUE(saveOK(ctx));
  EXPECT_EQ(count(rootContext(memory), "Item"), 1u);
}

// Predicates as deep as the parser takes reach the store's SQL and run:
// twenty and more nested NOTs fetch and count without SQLite's "parser
// stack overflow", as does the deepest nesting allowed.
TEST_F(StoreTest, DeeplyNestedPredicatesFetch) {
  auto ctx = rootContext(openStore(model, path));
  insertItem(ctx, "a", Value(1));
  insertItem(ctx, "b", Value(2));
  ASSERT_TRUE(saveOK(ctx));
  // An even number of NOTs leaves FALSEPREDICATE false, so 20 match nothing; 21 turn it true and
  // match both items. The pair of results shows that no level is dropped on the way to SQL.
  EXPECT_EQ(fetch(ctx, "Item", std::string(20, '!') + "FALSEPREDICATE").size(), 0u);
  EXPECT_EQ(fetch(ctx, "Item", std::string(21, '!') + "FALSEPREDICATE").size(), 2u);
  EXPECT_EQ(count(ctx, "Item", std::string(21, '!') + "FALSEPREDICATE"), 2u);
  // The deepest nesting allowed, alternating NOT and OR around aggregates,
  // in the count's statement (the deepest the store writes).
  std::string deepest = "count == max(count) OR amount == min(amount)";
  // Starts at 1, so kMaxNesting - 1 layers go around the base expression.
  for (std::size_t i = 1; i < Predicate::kMaxNesting; ++i) {
    // Odd steps negate, even steps add an OR arm that is false for both items (no name is "x"), so
    // only the NOTs change the answer. The base picks b, whose count 2 is the maximum, and an even
    // number of NOTs picks b again. A kMaxNesting that gives an odd number would swap the expected
    // item.
    deepest = i % 2 ? "NOT (" + deepest + ")" : "name ==[c] 'x' OR " + deepest;
  }
  EXPECT_EQ(count(ctx, "Item", deepest), 1u);
  EXPECT_EQ(texts(fetch(ctx, "Item", deepest), "name"), std::vector<std::string>{"b"});
}

TEST_F(StoreTest, LookupsByAnIndexedAttributeUseTheIndex) {
  auto appModel = ManagedObjectModel::mergedModelFromDirectories(
      {std::string(BRENOXA_SOURCE_DIR) + "/resources"});
  ASSERT_TRUE(appModel);
  { openStore(appModel, path); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // EXPLAIN QUERY PLAN describes the query without running it, so the table may be empty and the
  // parameter unbound. Column 3 of each row is the readable detail, which names the index when one
  // is used.
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "EXPLAIN QUERY PLAN SELECT Z_PK FROM \"ZProductM\" WHERE "
                               "\"ZproductId\" = ?",
                               -1, &st, nullptr),
            SQLITE_OK);
  std::string plan;
  while (sqlite3_step(st) == SQLITE_ROW) plan += reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_NE(plan.find("ZProductM_productId_INDEX"), std::string::npos) << plan;
}

TEST_F(StoreTest, TemporaryIDsBecomePermanent) {
  auto coordinator = openStore(model, path);
  auto ctx = rootContext(coordinator);
  auto a = insertItem(ctx, "a");
  auto b = insertItem(ctx, "b");
  auto tempA = a->objectID();
  EXPECT_TRUE(tempA->isTemporaryID());
  EXPECT_FALSE(tempA->isEqual(*b->objectID()));

  ErrorPtr error;
  // Gives b its permanent id ahead of the save. Only the id changes: b still counts as inserted,
  // and the context finds it under the new id at once.
  ASSERT_TRUE(ctx->obtainPermanentIDsForObjects({b}, &error));
  EXPECT_FALSE(b->objectID()->isTemporaryID());
  EXPECT_TRUE(b->isInserted());
  EXPECT_EQ(ctx->objectRegisteredForID(b->objectID()), b);

  ASSERT_TRUE(saveOK(ctx));
  auto permA = a->objectID();
  EXPECT_FALSE(permA->isTemporaryID());
  EXPECT_EQ(permA->storeIdentifier(), coordinator->persistentStores()[0]->identifier());
  EXPECT_NE(permA->primaryKey(), b->objectID()->primaryKey());
  EXPECT_EQ(ctx->objectRegisteredForID(tempA), a);  // the old id still finds it

  // Another context on another coordinator finds the row by the id.
  auto other = rootContext(openStore(model, path));
  // permA was made by another coordinator, so the lookup has to work from the id's contents and
  // not from the id object being shared.
  auto found = other->existingObjectWithID(permA, &error);
  ASSERT_TRUE(found) << (error ? error->description() : "");
  EXPECT_EQ(found->valueForKey("name"), Value("a"));

  ctx->deleteObject(a);
  ASSERT_TRUE(saveOK(ctx));
  // Once its deletion is saved, the object no longer belongs to a context.
  EXPECT_FALSE(a->managedObjectContext());
  auto fresh = rootContext(openStore(model, path));
  EXPECT_FALSE(fresh->existingObjectWithID(permA, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), CoreDataError::ManagedObjectReferentialIntegrity);
}

TEST_F(StoreTest, OneObjectPerIDWithinAContext) {
  auto coordinator = openStore(model, path);
  auto ctx = rootContext(coordinator);
  insertItem(ctx, "a");
  ASSERT_TRUE(saveOK(ctx));
  // A context that did not insert the row, so its object has to be made from the store by the
  // first fetch; the second fetch must then return that same object.
  auto reader = rootContext(coordinator);
  auto first = fetch(reader, "Item");
  auto second = fetch(reader, "Item");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], second[0]);
  EXPECT_EQ(reader->objectWithID(first[0]->objectID()), first[0]);
  auto elsewhere = fetch(rootContext(coordinator), "Item");
  // Another context has an object of its own for the same row; the two are tied only by equal ids.
  EXPECT_NE(elsewhere[0], first[0]);
  EXPECT_TRUE(elsewhere[0]->objectID()->isEqual(*first[0]->objectID()));
}

TEST_F(StoreTest, ValuesAreConvertedToTheAttributeType) {
  auto ctx = rootContext(openStore(model, path));
  auto item = ctx->insertNewObject("Item");
  // The rows run in order on one item, so each starts from what the earlier ones left. By the time
  // the array is refused, count holds 3 (3.9 is cut, not rounded), and it must still hold 3
  // afterwards. For refused rows out is not looked at.
  struct Case {
    const char* key;
    Value in;
    bool accepted;
    Value out;
  } cases[] = {
      {"name", Value(123), true, Value("123")},
      {"name", Value(1.5), true, Value("1.5")},
      {"name", Value::null(), true, Value()},
      {"count", Value("12"), true, Value(12)},
      {"count", Value(3.9), true, Value(3)},
      {"big", Value("9000000000"), true, Value(std::int64_t{9000000000})},
      {"amount", Value("2.5"), true, Value(2.5)},
      {"flag", Value("YES"), true, Value(true)},
      {"flag", Value(0), true, Value(false)},
      {"count", Value::array({Value(1)}), false, Value()},
      {"name", Value::dictionary(), false, Value()},
      {"when", Value("2015-03-01"), false, Value()},
      {"blob", Value("text"), false, Value()},
      {"nosuchkey", Value(1), false, Value()},
  };
  for (const auto& c : cases) {
    Value before = item->valueForKey(c.key);
    EXPECT_EQ(item->setValueForKey(c.key, c.in), c.accepted) << c.key << " " << c.in.description();
    Value now = item->valueForKey(c.key);
    if (c.accepted) {
      EXPECT_EQ(now, c.out) << c.key << " " << c.in.description();
      // The kind is checked besides the value, so that a number or text has to arrive in the
      // attribute's own type.
      EXPECT_EQ(now.kind(), c.out.kind()) << c.key;
    } else {
      EXPECT_EQ(now, before) << c.key;  // refused: unchanged
    }
  }
}

TEST_F(StoreTest, MandatoryValuesAreCheckedAtSave) {
  auto ctx = rootContext(openStore(model, path));
  auto strict = ctx->insertNewObject("Strict");
  ErrorPtr error;
  EXPECT_FALSE(ctx->save(&error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), CoreDataError::ValidationMissingMandatoryProperty);
  // A failed validation keeps the changes pending, so supplying the missing name and saving again
  // is enough.
  EXPECT_TRUE(ctx->hasChanges());
  strict->setValueForKey("name", Value("ok"));
  EXPECT_TRUE(saveOK(ctx));
  EXPECT_FALSE(ctx->hasChanges());
}

TEST_F(StoreTest, TwoCoordinatorsOnOneFileSeeEachOthersCommits) {
  // Both coordinators are open before the first insert, so the second one's fetch has to pick up a
  // commit made after it opened the file.
  auto first = rootContext(openStore(model, path));
  auto second = rootContext(openStore(model, path));
  auto a = insertItem(first, "a", Value(1));
  ASSERT_TRUE(saveOK(first));

  auto seen = fetch(second, "Item");
  ASSERT_EQ(seen.size(), 1u);
  seen[0]->setValueForKey("count", Value(2));
  insertItem(second, "b");
  ASSERT_TRUE(saveOK(second));

  // The first coordinator's unchanged object is refreshed by the next fetch.
  auto again = fetch(first, "Item", "", {}, {SortDescriptor("name")});
  ASSERT_EQ(again.size(), 2u);
  // The refresh updates the object already held: a is the same instance as before and now reads 2.
  EXPECT_EQ(again[0], a);
  EXPECT_EQ(a->valueForKey("count"), Value(2));
  EXPECT_EQ(count(first, "Item", "count == %@", {Value(2)}), 1u);

  // An object with unsaved changes keeps them.
  a->setValueForKey("name", Value("mine"));
  // Changes the same row in the file while a has an unsaved name. The fetch that follows gives the
  // first context the occasion to refresh a, which must not overwrite "mine".
  seen[0]->setValueForKey("count", Value(3));
  ASSERT_TRUE(saveOK(second));
  fetch(first, "Item");
  EXPECT_EQ(a->valueForKey("name"), Value("mine"));
}

// On a home whose file system keeps no locks (the probe's lock fails with
// ENOLCK) a store made earlier in WAL mode, where there were locks, opens
// with its objects; two coordinators on it save and fetch each other's
// objects, through a rollback journal (WAL needs locks) and a lock file.
TEST_F(StoreTest, OnAHomeWithoutLocksAStoreMadeInWALModeOpensAndIsShared) {
  {
    // Has to be opened before the lock fault is set, as only then is the file made in WAL mode.
    // The -wal file is checked inside the block because SQLite normally removes it when the last
    // connection closes.
    auto earlier = rootContext(openStore(model, path));
    insertItem(earlier, "before");
    ASSERT_TRUE(saveOK(earlier));
    EXPECT_TRUE(std::filesystem::exists(path + "-wal")) << "made in WAL mode";
  }
  // Fails the lock for whatever path is probed. The setting is static and not tied to this test's
  // objects, hence the reset to nullptr at the end.
  KeptFiles::setLockFaultForTesting([](const std::string&) { return ENOLCK; });
  auto first = rootContext(openStore(model, path));
  auto second = rootContext(openStore(model, path));
  EXPECT_EQ(texts(fetch(first, "Item"), "name"), (std::vector<std::string>{"before"}));
  insertItem(first, "a", Value(1));
  ASSERT_TRUE(saveOK(first));
  auto seen = fetch(second, "Item", "", {}, {SortDescriptor("name")});
  EXPECT_EQ(texts(seen, "name"), (std::vector<std::string>{"a", "before"}));
  ASSERT_EQ(seen.size(), 2u);
  seen[0]->setValueForKey("count", Value(2));
  insertItem(second, "b");
  ASSERT_TRUE(saveOK(second));
  EXPECT_EQ(count(first, "Item", "count == %@", {Value(2)}), 1u);
  EXPECT_EQ(count(first, "Item"), 3u);
  // Checked while both coordinators are still open, so the file is missing because WAL is not in
  // use, and not because a close removed it.
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(path + ".lock")) << "no transaction holds the lock file";
  KeptFiles::setLockFaultForTesting(nullptr);
}

TEST_F(StoreTest, MergePoliciesDecideSaveConflicts) {
  for (MergePolicy policy : {MergePolicy::Error, MergePolicy::MergeByPropertyObjectTrump}) {
    // One file for each policy, so the second round does not start from rows the first one
    // changed.
    std::string file = dir.file(std::string(mergePolicyName(policy)) + ".sqlite");
    auto writer = rootContext(openStore(model, file));
    auto item = insertItem(writer, "a", Value(1));
    item->setValueForKey("amount", Value(1.0));
    ASSERT_TRUE(saveOK(writer));

    auto stale = rootContext(openStore(model, file));
    stale->setMergePolicy(policy);
    // Fetched before the other coordinator commits, so this context works from amount 1.0 while
    // the file moves on to 9.0.
    auto mine = fetch(stale, "Item")[0];
    auto other = rootContext(openStore(model, file));
    auto theirs = fetch(other, "Item")[0];
    theirs->setValueForKey("amount", Value(9.0));
    ASSERT_TRUE(saveOK(other));

    // The two sides change different attributes, count here and amount there. Under the Error
    // policy that is a conflict all the same, since it concerns the whole row.
    mine->setValueForKey("count", Value(5));
    ErrorPtr error;
    bool saved = stale->save(&error);
    // Read through a new coordinator, so the check shows what reached the file and not what the
    // stale context holds.
    auto check = fetch(rootContext(openStore(model, file)), "Item")[0];
    if (policy == MergePolicy::Error) {
      EXPECT_FALSE(saved);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code(), CoreDataError::ManagedObjectMerge);
      EXPECT_TRUE(stale->hasChanges());
      // The refused save wrote nothing: count is still the 1 from the first save, while the 5
      // stays pending in the stale context.
      EXPECT_EQ(check->valueForKey("count"), Value(1));
    } else {
      EXPECT_TRUE(saved) << (error ? error->description() : "");
      EXPECT_EQ(check->valueForKey("count"), Value(5));     // mine won for what I changed
      EXPECT_EQ(check->valueForKey("amount"), Value(9.0));  // theirs kept for the rest
    }
  }
  EXPECT_STREQ(mergePolicyName(MergePolicy::MergeByPropertyObjectTrump),
               "NSMergeByPropertyObjectTrumpMergePolicy");
}

}  // namespace
}  // namespace pf
