// Finders, requests, counts and aggregates of entity classes, and the names
// without the prefix.
#include "tests/app/coredata/StoreRecordFixtures.h"

using namespace store_test;
namespace Ctx = NSManagedObjectContext;

namespace {

// Each test starts on a new store stack over brenoxa.sqlite, opened after the base fixture has
// written the bundle and registered the entity classes. Most tests then call storeItems, which
// saves five TestItem rows through the default context, and check finders against the row ids that
// ids() collects. The expected lists follow from the row table, so a change to one row means
// working through the expectations of the tests that use it.
class FinderTest : public StoreRecordTest {
 protected:
  void SetUp() override {
    // The base goes first because it writes the model into the bundle and registers the classes
    // that the stack set up on the next line works with.
    StoreRecordTest::SetUp();
    StoreRecord::setupCoreDataStackWithStoreNamed("brenoxa.sqlite");
  }

  // Stored items: (itemId, name, custId, rank, score).
  void storeItems() {
    struct Row {
      const char* itemId;
      const char* name;
      const char* custId;
      int rank;
      std::int64_t score;
    };
    // The values are picked for near misses. "1234" and "0123" contain "123" without being equal
    // to it, and "50 percent" and "axb" would match "50%" and "a_b" if those signs were wildcards.
    // Ranks repeat (1 and 2 twice each) so that a second sort key matters, while the scores are
    // all different, so ordering by score has one right answer.
    const Row rows[] = {
        {"i1", "50% off", "123", 2, 3},   {"i2", "50 percent", "1234", 1, 9},
        {"i3", "a_b", "0123", 2, 5},      {"i4", "axb", "", 1, 7},
        {"i5", "plain", "77", 3, 1},
    };
    for (const auto& row : rows) {
      auto item = TestItem::createEntity();
      item->setValueForKey("itemId", row.itemId);
      item->setValueForKey("name", row.name);
      item->setValueForKey("custId", row.custId);
      item->setValueForKey("rank", row.rank);
      item->setValueForKey("score", row.score);
    }
    // The save puts the rows into the store file, where storedCount and contexts other than the
    // default one can see them.
    Ctx::SR_saveToPersistentStoreAndWait(Ctx::SR_defaultContext());
  }

  // A missing result and an empty one both come out as an empty list, so a test that must tell
  // failure from no match has to check the optional itself. A null element shows up as "?" instead
  // of crashing the test.
  static std::vector<std::string> ids(const std::optional<std::vector<TestItem::Ptr>>& items) {
    std::vector<std::string> out;
    if (!items) return out;
    for (const auto& item : *items) out.push_back(item ? item->valueForKey("itemId").string() : "?");
    return out;
  }
};

using Ids = std::vector<std::string>;

TEST_F(FinderTest, EmptyEntity) {
  EXPECT_FALSE(TestItem::SR_findFirst());
  auto all = TestItem::SR_findAll();
  // No rows is still a successful fetch: the optional holds an empty vector.
  // AClassWithoutAnEntityFailsQuietlyButReports shows the other case, where the optional itself is
  // empty.
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
  EXPECT_FALSE(TestItem::SR_hasAtLeastOneEntity());
  EXPECT_EQ(TestItem::SR_countOfEntities(), 0u);
  EXPECT_TRUE(TestItem::SR_aggregateOperation("max:", "rank", nullptr).isNil());
  // Nothing is saved here, so the check that follows shows that an object merely inserted in the
  // context already counts.
  TestItem::createEntity();
  EXPECT_TRUE(TestItem::hasAtLeastOneEntity());
}

TEST_F(FinderTest, EqualityConvertsNumbersToText) {
  storeItems();
  // The number 123 is compared as the text "123" and matches i1 alone. A comparison by numeric
  // value would also take "0123" of i3, and one by prefix would take "1234" of i2.
  EXPECT_EQ(ids(TestItem::SR_findByAttribute("custId", 123)), Ids{"i1"});
  EXPECT_EQ(ids(TestItem::findByAttribute("custId", "123")), Ids{"i1"});
  auto first = TestItem::SR_findFirstByAttribute("custId", std::int64_t{1234});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->valueForKey("itemId").string(), "i2");
  // The conversion also has to work for a number passed as a format argument: 77 finds the one row
  // whose custId is "77".
  EXPECT_EQ(TestItem::SR_countOfEntitiesWithPredicate(
                pf::Predicate::withFormat("custId == %@", {77})),
            1u);
}

TEST_F(FinderTest, ContainsIsLiteral) {
  storeItems();
  auto contains = [](const char* text) {
    return pf::Predicate::withFormat("name CONTAINS %@", {text});
  };
  // Only "50% off" has a percent sign. Were it treated as the SQL LIKE wildcard, all five names
  // would match.
  EXPECT_EQ(ids(TestItem::SR_findAllSortedByAscendingWithPredicate("itemId", true, contains("%"))),
            Ids{"i1"});
  EXPECT_EQ(ids(TestItem::SR_findAllSortedByAscendingWithPredicate("itemId", true, contains("_"))),
            Ids{"i3"});
  // As a pattern, "50%" would match "50 percent" of i2 as well.
  EXPECT_EQ(ids(TestItem::SR_findAllWithPredicate(contains("50%"))), Ids{"i1"});
  EXPECT_EQ(ids(TestItem::SR_findAllWithPredicate(contains("A_B"))), Ids{});  // case-sensitive
}

TEST_F(FinderTest, SortTerms) {
  storeItems();
  // One key, either way.
  EXPECT_EQ(ids(TestItem::SR_findAllSortedBy("score", true)), (Ids{"i5", "i1", "i3", "i4", "i2"}));
  // By falling score the rows run 9, 7, 5, 3, 1. The short name takes the context as its last
  // argument.
  EXPECT_EQ(ids(TestItem::findAllSortedByAscendingInContext("score", false, Ctx::SR_defaultContext())),
            (Ids{"i2", "i4", "i3", "i1", "i5"}));
  // Two keys joined by a comma: the first, then the second, the same way.
  EXPECT_EQ(ids(TestItem::SR_findAllSortedBy("rank,score", true)),
            (Ids{"i4", "i2", "i1", "i3", "i5"}));
  // Both keys turn round, which makes this the exact reverse of the list above. If only rank were
  // reversed, the ties would stay in rising score order and give i5, i1, i3, i4, i2.
  EXPECT_EQ(ids(TestItem::SR_findAllSortedBy("rank,score", false)),
            (Ids{"i5", "i3", "i1", "i2", "i4"}));
  // With a predicate, in a context.
  EXPECT_EQ(ids(TestItem::SR_findAllSortedBy("score", true,
                                             pf::Predicate::withFormat("rank == %d", {2}),
                                             Ctx::SR_defaultContext())),
            (Ids{"i1", "i3"}));
  // The first pair is the filter and the second the order: rank 1 leaves i2 (9) and i4 (7),
  // highest score first.
  EXPECT_EQ(ids(TestItem::SR_findByAttribute("rank", 1, "score", false)), (Ids{"i2", "i4"}));

  auto request = TestItem::SR_requestAllSortedBy("rank, score", true);
  ASSERT_EQ(request->sortDescriptors().size(), 2u);
  EXPECT_EQ(request->sortDescriptors()[1].key(), " score");  // blanks stay part of the key
  EXPECT_EQ(request->fetchBatchSize(), 200u);
  // The new size shows in requests built after this call, through the prefixed and the short
  // accessor alike.
  TestItem::SR_setDefaultBatchSize(50);
  EXPECT_EQ(TestItem::SR_requestAllSortedBy("rank", true)->fetchBatchSize(), 50u);
  EXPECT_EQ(TestItem::defaultBatchSize(), 50u);
}

TEST_F(FinderTest, FirstObjectFetches) {
  storeItems();
  auto request = TestItem::SR_requestAllWithPredicate(pf::Predicate::withFormat("rank == 2"));
  EXPECT_EQ(request->fetchLimit(), 0u);
  // Rank 2 fits both i1 and i3 and the request has no order, so the test checks just that a
  // TestItem came back, not which one.
  pf::Value first = TestItem::SR_executeFetchRequestAndReturnFirstObject(request);
  EXPECT_EQ(request->fetchLimit(), 1u);  // the caller's request is changed
  ASSERT_TRUE(first.objectAs<TestItem>());

  // Unlike the plain request above, this one has its limit of 1 from the start, and it asks for
  // filled objects instead of faults.
  auto firstRequest = TestItem::SR_requestFirstWithPredicate(pf::Predicate::withFormat("rank == 3"));
  EXPECT_EQ(firstRequest->fetchLimit(), 1u);
  EXPECT_FALSE(firstRequest->returnsObjectsAsFaults());
  EXPECT_EQ(TestItem::SR_requestFirstByAttribute("itemId", "i1")->fetchLimit(), 1u);

  EXPECT_EQ(TestItem::SR_findFirstWithPredicate(pf::Predicate::withFormat("rank == 3"))
                ->valueForKey("itemId")
                .string(),
            "i5");
  EXPECT_EQ(TestItem::SR_findFirstOrderedByAttribute("score", false)->valueForKey("itemId").string(),
            "i2");
  // The predicate is applied before the order. i5 has the lowest score of all (1) but rank 3, so
  // the answer is i1 with score 3.
  EXPECT_EQ(TestItem::SR_findFirstWithPredicate(pf::Predicate::withFormat("rank < 3"), "score", true)
                ->valueForKey("itemId")
                .string(),
            "i1");
  // Among the rank 1 rows, i4 (7) comes before i2 (9). The extra name "no" in the property list
  // does not keep the object from being found.
  auto retrieved = TestItem::SR_findFirstWithPredicate(pf::Predicate::withFormat("rank == 1"), "score",
                                                      true, std::vector<std::string>{"itemId", "no"});
  ASSERT_TRUE(retrieved);
  EXPECT_EQ(retrieved->valueForKey("itemId").string(), "i4");
  EXPECT_TRUE(TestItem::SR_findFirstWithPredicate(pf::Predicate::withFormat("rank == 1"),
                                                 std::vector<std::string>{"itemId"}));
  EXPECT_FALSE(TestItem::SR_findFirstByAttribute("itemId", "nope"));
  EXPECT_TRUE(TestItem::findFirstInContext(Ctx::SR_defaultContext()));

  // Names the entity does not have are left out, and the rest keep the order they were asked for,
  // so three names give two properties.
  auto properties = TestItem::SR_propertiesNamed({"name", "missing", "itemId"});
  ASSERT_EQ(properties.size(), 2u);
  EXPECT_EQ(properties[0]->name(), "name");
  EXPECT_EQ(properties[1]->name(), "itemId");
}

TEST_F(FinderTest, CountsAndAggregates) {
  storeItems();
  EXPECT_EQ(TestItem::SR_countOfEntities(), 5u);
  // The numberOf forms return the count boxed as an unsigned 64-bit value, where the countOf forms
  // return a plain integer.
  EXPECT_EQ(TestItem::SR_numberOfEntities(), pf::Value(std::uint64_t{5}));
  EXPECT_EQ(TestItem::SR_numberOfEntitiesWithPredicate(pf::Predicate::withFormat("rank == 1")),
            pf::Value(std::uint64_t{2}));
  EXPECT_EQ(TestItem::SR_aggregateOperation("max:", "score", nullptr).integerValue(), 9);
  // The predicate narrows the rows before summing: rank 2 leaves scores 3 and 5, which make 8.
  EXPECT_EQ(TestItem::SR_aggregateOperation("sum:", "score",
                                            pf::Predicate::withFormat("rank == %d", {2}))
                .integerValue(),
            8);
  EXPECT_EQ(TestItem::SR_aggregateOperation("min:", "rank", nullptr).integerValue(), 1);

  auto lowest = TestItem::SR_findFirstByAttribute("itemId", "i5");
  auto other = TestItem::SR_findFirstByAttribute("itemId", "i1");
  // The answer depends on the object asked. i5 holds the lowest score (1) and gets itself back,
  // while i1 with score 3 gets null and not i5.
  EXPECT_EQ(lowest->SR_objectWithMinValueFor("score"), lowest);
  EXPECT_FALSE(other->objectWithMinValueFor("score"));
}

TEST_F(FinderTest, MaximumOfThreeNineFiveIsNine) {
  for (int score : {3, 9, 5}) TestItem::createEntity()->setValueForKey("score", score);
  Ctx::SR_saveToPersistentStoreAndWait(Ctx::SR_defaultContext());
  // Which of the three objects comes back does not matter: the maximum is taken over the entity,
  // not from the object's own score.
  auto any = TestItem::SR_findFirst();
  ASSERT_TRUE(any);
  EXPECT_EQ(any->SR_maxValueFor("score"), pf::Value(std::int64_t{9}));
  EXPECT_EQ(any->maxValueFor("score").integerValue(), 9);
}

TEST_F(FinderTest, DeletesAreNotSaved) {
  storeItems();
  auto path = storagePath("brenoxa.sqlite");
  auto item = TestItem::SR_findFirstByAttribute("itemId", "i1");
  // The delete changes the default context alone. Its count drops to 4 while the file, read
  // separately by storedCount, still has 5 rows.
  EXPECT_TRUE(item->SR_deleteEntity());
  EXPECT_EQ(TestItem::SR_countOfEntities(), 4u);
  EXPECT_EQ(storedCount(path, "TestItem"), 5u);

  // Rank 1 removes i2 and i4, leaving i3 and i5. The file follows only after the explicit save
  // below.
  EXPECT_TRUE(TestItem::SR_deleteAllMatchingPredicate(pf::Predicate::withFormat("rank == 1")));
  EXPECT_EQ(TestItem::SR_countOfEntities(), 2u);
  Ctx::SR_saveToPersistentStoreAndWait(Ctx::SR_defaultContext());
  EXPECT_EQ(storedCount(path, "TestItem"), 2u);

  // An object of another context is deleted as that context's object.
  auto local = Ctx::SR_contextWithStoreCoordinator(
      NSPersistentStoreCoordinator::SR_coordinatorWithSqliteStoreNamed("brenoxa.sqlite"));
  // This copy of i3 belongs to the default context. The delete goes to its counterpart in the
  // local context, so this one stays undeleted, and it is the local save that brings the file down
  // to one row, i5.
  auto mine = TestItem::SR_findFirstByAttribute("itemId", "i3");
  EXPECT_TRUE(mine->SR_deleteInContext(local));
  EXPECT_FALSE(mine->isDeleted());
  ASSERT_TRUE(local->save());
  EXPECT_EQ(storedCount(path, "TestItem"), 1u);

  // Truncating also leaves the saving to the caller: the context counts 0 while i5 is still in the
  // file.
  EXPECT_TRUE(TestItem::SR_truncateAll());
  EXPECT_EQ(TestItem::SR_countOfEntities(), 0u);
  EXPECT_EQ(storedCount(path, "TestItem"), 1u);
}

TEST_F(FinderTest, ObjectsInOtherContexts) {
  storeItems();
  auto item = TestItem::SR_findFirstByAttribute("itemId", "i2");
  // This context shares the default coordinator, whereas the one in DeletesAreNotSaved opens the
  // same file through a coordinator of its own.
  auto local = Ctx::SR_contextWithStoreCoordinator(NSPersistentStoreCoordinator::SR_defaultStoreCoordinator());
  auto there = item->SR_inContext(local);
  ASSERT_TRUE(there);
  // Each context has its own object for a row, so the pointers differ although both stand for i2.
  EXPECT_NE(there, item);
  EXPECT_EQ(there->managedObjectContext(), local);
  EXPECT_EQ(there->valueForKey("itemId").string(), "i2");
  EXPECT_EQ(item->SR_inThreadContext(), item);  // the main thread's context is its own

  // An object that was never saved does not exist elsewhere.
  auto sink = captureErrors();
  auto unsaved = TestItem::createEntity();
  // The lookup gives null and reports exactly one error. The sink is installed just before, so
  // nothing from the earlier steps is counted.
  EXPECT_FALSE(unsaved->inContext(local));
  EXPECT_EQ(sink->errors.size(), 1u);
}

TEST_F(FinderTest, AClassWithoutAnEntityFailsQuietlyButReports) {
  // The sink has to be in place before the calls, because the return values are merely empty and
  // the reason reaches the error handler alone.
  auto sink = captureErrors();
  NSManagedObject::EntityClass unknown("NoSuchEntity");
  EXPECT_FALSE(NSManagedObject::SR_createEntity(unknown));
  EXPECT_FALSE(NSManagedObject::SR_findAll(unknown));
  EXPECT_FALSE(NSManagedObject::SR_findFirst(unknown));
  EXPECT_FALSE(sink->errors.empty());
}

TEST_F(FinderTest, ByNameClassOperations) {
  storeItems();
  // The class found by name, as the by-name forms take it.
  auto all = NSManagedObject::SR_findAll("TestItem");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 5u);
  // The static type is the base class. The cast succeeds because the fixture registered TestItem
  // for its entity, so fetched rows are made as that class.
  EXPECT_TRUE(std::dynamic_pointer_cast<TestItem>(all->front()));
  EXPECT_EQ(NSManagedObject::findAll("TestItem")->size(), 5u);
  EXPECT_EQ(NSManagedObject::SR_entityName("TestItem"), "TestItem");
  EXPECT_EQ(TestItem::entityName(), "TestItem");
  EXPECT_EQ(TestItem::SR_entityDescription()->name(), "TestItem");
  auto descriptors = TestItem::SR_descendingSortDescriptors({"a", "b"});
  // One descriptor per name, and the direction applies to each of them, which is why the second
  // one is checked.
  ASSERT_EQ(descriptors.size(), 2u);
  EXPECT_FALSE(descriptors[1].ascending());
  EXPECT_TRUE(TestItem::ascendingSortDescriptors({"a"})[0].ascending());
}

TEST_F(FinderTest, ShortNamesRunTheSameOperations) {
  storeItems();
  auto context = Ctx::SR_defaultContext();
  auto viaPrefix = TestItem::SR_findFirstByAttribute("itemId", "i4", context);
  auto viaShort = TestItem::findFirstByAttribute("itemId", "i4", context);
  ASSERT_TRUE(viaPrefix);
  // Comparing pointers is enough here, since a context keeps one object per row and both lookups
  // use the same context.
  EXPECT_EQ(viaPrefix, viaShort);
  EXPECT_EQ(TestItem::findFirst(), TestItem::SR_findFirst());
  EXPECT_EQ(TestItem::findFirstWithPredicate(pf::Predicate::withFormat("itemId == 'i3'"), context),
            TestItem::SR_findFirstWithPredicate(pf::Predicate::withFormat("itemId == 'i3'"), context));
  EXPECT_EQ(NSManagedObject::findFirstByAttribute("TestItem", "itemId", "i4", context), viaPrefix);
  EXPECT_EQ(Ctx::defaultContext(), Ctx::SR_defaultContext());
  EXPECT_EQ(NSPersistentStoreCoordinator::defaultStoreCoordinator(),
            NSPersistentStoreCoordinator::SR_defaultStoreCoordinator());
  EXPECT_EQ(NSPersistentStore::defaultPersistentStore(), NSPersistentStore::SR_defaultPersistentStore());
  EXPECT_EQ(NSManagedObjectModel::defaultManagedObjectModel(),
            NSManagedObjectModel::SR_defaultManagedObjectModel());

  auto created = TestItem::createEntity();  // typed: a TestItem
  static_assert(std::is_same_v<decltype(created), std::shared_ptr<TestItem>>);
  ASSERT_TRUE(created);
  // With no context given, the new object lands in the default context.
  EXPECT_EQ(created->managedObjectContext(), context);
  EXPECT_TRUE(created->deleteEntity());
  // The object was never saved, so either outcome is accepted: still marked as deleted, or already
  // detached from its context.
  EXPECT_TRUE(created->isDeleted() || !created->managedObjectContext());
}

// A class that supplies its own entity and insertion.
class HookedItem : public StoreEntity<HookedItem> {
  PF_CLASS(HookedItem, StoreEntity<HookedItem>)
 public:
  // Points the class at the TestItem entity, since the model is not asked for one called
  // HookedItem. Counting the calls lets the test see that the hook was used.
  static pf::EntityDescriptionPtr entityInManagedObjectContext(const pf::ManagedObjectContextPtr& c) {
    ++entityCalls;
    return pf::EntityDescription::entityForName("TestItem", *c);
  }
  // Inserts a TestItem and not a HookedItem, which is what makes the typed create in ClassHooksWin
  // come back null. The name "hooked" marks objects made this way.
  static pf::ManagedObjectPtr insertInManagedObjectContext(const pf::ManagedObjectContextPtr& c) {
    ++insertCalls;
    auto object = c->insertNewObject("TestItem");
    object->setValueForKey("name", "hooked");
    return object;
  }
  // Both counters are static and run on for the whole process. A further test that creates a
  // HookedItem should compare differences, as ClassHooksWin expects exact insertion counts.
  static inline int entityCalls = 0;
  static inline int insertCalls = 0;
};
PF_FIELDS(HookedItem)

TEST_F(FinderTest, ClassHooksWin) {
  auto object = HookedItem::SR_createEntity();
  EXPECT_EQ(HookedItem::insertCalls, 1);
  EXPECT_FALSE(object);  // made as a TestItem, not a HookedItem
  // The by-name form returns the base type, so no cast gets in the way and the inserted object can
  // be looked at.
  auto byName = NSManagedObject::SR_createEntity("HookedItem");  // the registered hooks by name
  EXPECT_EQ(HookedItem::insertCalls, 2);
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->valueForKey("name").string(), "hooked");
  EXPECT_EQ(HookedItem::SR_entityDescription()->name(), "TestItem");
  EXPECT_GE(HookedItem::entityCalls, 1);
  // Both insertions count, including the first one, whose object stayed in the context although
  // the typed call returned null.
  EXPECT_EQ(HookedItem::SR_countOfEntities(), 2u);
}

TEST_F(FinderTest, FetchedResultsControllers) {
  storeItems();
  auto context = Ctx::SR_defaultContext();
  auto request = TestItem::SR_requestAllSortedBy("rank", true);
  // The caching flag alone decides the cache name: true derives it from the entity name, false
  // leaves it empty. Neither controller has run its fetch yet.
  auto cached = TestItem::SR_fetchController(request, nullptr, true, "rank", context);
  EXPECT_EQ(cached->cacheName(), "StoreRecord-Cache-TestItem");
  EXPECT_TRUE(cached->fetchedObjects().empty());  // not fetched yet
  auto uncached = TestItem::SR_fetchController(request, nullptr, false, "", context);
  EXPECT_EQ(uncached->cacheName(), "");

  // The fetchAll forms return a controller that has already fetched. The grouping key must lead
  // the sort so that rows of a section lie together; ranks 1, 2 and 3 give three sections, the
  // first with i2 and i4.
  auto grouped = TestItem::SR_fetchAllGroupedBy("rank", nullptr, "rank,itemId", true);
  EXPECT_EQ(grouped->fetchedObjects().size(), 5u);
  ASSERT_EQ(grouped->sections().size(), 3u);
  EXPECT_EQ(grouped->sections()[0].numberOfObjects(), 2u);

  auto all = TestItem::SR_fetchAllWithDelegate(nullptr);
  EXPECT_EQ(all->fetchedObjects().size(), 5u);
  auto sorted = TestItem::SR_fetchAllSortedBy("score", false,
                                              pf::Predicate::withFormat("rank == 2"), "rank");
  ASSERT_EQ(sorted->fetchedObjects().size(), 2u);
  // Rank 2 leaves i1 (3) and i3 (5), and falling score puts i3 first.
  EXPECT_EQ(sorted->fetchedObjects()[0]->valueForKey("itemId").string(), "i3");
}

}  // namespace
