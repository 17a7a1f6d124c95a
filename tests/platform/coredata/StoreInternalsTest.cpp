// The store's inner machinery: the per-connection statement cache and the
// primary keys a coordinator reserves ahead of its saves.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

#include "platform/coredata/internal/CoreDataInternal.h"
#include "tests/platform/coredata/CoreDataFixtures.h"

namespace pf {
namespace {

using coredata::Statement;
using coredata::StatementCache;
using testing::insertItem;
using testing::openStore;
using testing::rootContext;
using testing::saveOK;

class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(dir.file("plain.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2), (3)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    cache = std::make_shared<StatementCache>(db);
  }
  void TearDown() override {
    cache->close();
    // Every statement was finalized: a plain close succeeds.
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
  }
  testing::TempDir dir;
  sqlite3* db = nullptr;
  std::shared_ptr<StatementCache> cache;
};

TEST_F(StatementCacheTest, StatementsAreReusedResetAndLentToOneBorrowerAtATime) {
  const std::string sql = "SELECT a FROM t WHERE a >= ? ORDER BY a";
  sqlite3_stmt* first = nullptr;
  {
    Statement st(cache, sql);
    ASSERT_TRUE(st.ok());
    first = st.get();
    st.bind(1, Value(2));
    ASSERT_EQ(st.step(), SQLITE_ROW);  // left mid-step on purpose
    EXPECT_EQ(st.int64(0), 2);
    // Borrowed twice at once: the second borrower gets a statement of its own.
    Statement again(cache, sql);
    ASSERT_TRUE(again.ok());
    EXPECT_NE(again.get(), first);
  }
  EXPECT_EQ(cache->idleCount(), 2u);
  // Back in the cache it holds no read transaction and no old bindings.
  EXPECT_EQ(sqlite3_stmt_busy(first), 0);
  {
    Statement st(cache, sql);
    ASSERT_TRUE(st.get() == first || cache->idleCount() == 1u);
    int rows = 0;
    while (st.step() == SQLITE_ROW) ++rows;
    EXPECT_EQ(rows, 0);  // a >= NULL matches nothing: the 2 is gone
  }
  // SQL that does not prepare is reported and not kept.
  Statement bad(cache, "SELECT nope FROM t");
  EXPECT_FALSE(bad.ok());
  EXPECT_NE(bad.prepareCode(), SQLITE_OK);
  EXPECT_EQ(cache->idleCount(), 2u);

  // Past its capacity the cache starts over instead of growing.
  for (std::size_t i = 0; i <= StatementCache::kCapacity; ++i) {
    Statement st(cache, "SELECT a FROM t WHERE a = " + std::to_string(i));
    ASSERT_TRUE(st.ok());
  }
  EXPECT_LE(cache->idleCount(), StatementCache::kCapacity);
  EXPECT_GE(cache->idleCount(), 1u);
}

TEST_F(StatementCacheTest, CachedStatementsFollowSchemaChangesAndAClosedConnection) {
  const std::string sql = "SELECT * FROM t";
  { Statement st(cache, sql); ASSERT_EQ(st.step(), SQLITE_ROW); }
  // Another connection changes the schema under the cached statement.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("plain.sqlite").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "ALTER TABLE t ADD COLUMN b TEXT DEFAULT 'x'", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  {
    Statement st(cache, sql);
    ASSERT_EQ(st.step(), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_count(st.get()), 2);
    EXPECT_EQ(st.rawValue(1), Value("x"));
  }
  // Closing with a statement still lent out: it is finalized on return, and
  // nothing more is lent.
  auto lent = std::make_unique<Statement>(cache, sql);
  ASSERT_TRUE(lent->ok());
  cache->close();
  EXPECT_EQ(cache->idleCount(), 0u);
  Statement after(cache, sql);
  EXPECT_FALSE(after.ok());
  lent.reset();
  EXPECT_EQ(cache->idleCount(), 0u);
  // No cache at all is a failed statement, not a crash.
  Statement none(std::shared_ptr<StatementCache>(), sql);
  EXPECT_FALSE(none.ok());
}

class KeyReservationTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  ManagedObjectModelPtr model = testing::testModel();
  std::string path = dir.file("store.sqlite");

  static std::int64_t pkOf(const ManagedObjectPtr& o) { return o->objectID()->primaryKey(); }
};

TEST_F(KeyReservationTest, KeysAreDenseForOneCoordinatorAndDistinctAcrossTwo) {
  {
    auto ctx = rootContext(openStore(model, path));
    auto a = insertItem(ctx, "a");
    auto b = insertItem(ctx, "b");
    ErrorPtr error;
    ASSERT_TRUE(ctx->obtainPermanentIDsForObjects({a, b}, &error));
    ASSERT_TRUE(saveOK(ctx));
    EXPECT_EQ(pkOf(a), 1);
    EXPECT_EQ(pkOf(b), 2);
    auto c = insertItem(ctx, "c");  // from the block already reserved
    ASSERT_TRUE(ctx->obtainPermanentIDsForObjects({c}, &error));
    EXPECT_EQ(pkOf(c), 3);
    ASSERT_TRUE(saveOK(ctx));
  }
  // The closed coordinator's unused keys went back: the next key follows on.
  auto first = rootContext(openStore(model, path));
  auto second = rootContext(openStore(model, path));
  auto d = insertItem(first, "d");
  ErrorPtr error;
  ASSERT_TRUE(first->obtainPermanentIDsForObjects({d}, &error));
  EXPECT_EQ(pkOf(d), 4);
  // The second coordinator gets keys past the first one's block, whether it
  // reserves ahead or in the save.
  auto e = insertItem(second, "e");
  ASSERT_TRUE(second->obtainPermanentIDsForObjects({e}, &error));
  auto f = insertItem(second, "f");
  ASSERT_TRUE(saveOK(second));
  ASSERT_TRUE(saveOK(first));
  auto g = insertItem(first, "g");
  ASSERT_TRUE(saveOK(first));
  std::set<std::int64_t> keys{pkOf(d), pkOf(e), pkOf(f), pkOf(g)};
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_EQ(testing::count(rootContext(openStore(model, path)), "Item"), 7u);
}

TEST_F(KeyReservationTest, AFailedSaveLeavesNoKeyToBeHandedOutTwice) {
  auto other = rootContext(openStore(model, path));
  insertItem(other, "a", Value(1));
  ASSERT_TRUE(saveOK(other));
  auto ctx = rootContext(openStore(model, path));
  auto mine = testing::fetch(ctx, "Item");
  ASSERT_EQ(mine.size(), 1u);
  // A conflicting update makes ctx's save roll back after it reserved the
  // key for its new object inside the save's transaction.
  testing::fetch(other, "Item")[0]->setValueForKey("count", Value(2));
  ASSERT_TRUE(saveOK(other));
  mine[0]->setValueForKey("count", Value(3));
  auto n = insertItem(ctx, "new");
  ErrorPtr error;
  EXPECT_FALSE(ctx->save(&error));
  EXPECT_TRUE(n->objectID()->isTemporaryID());
  // Meanwhile a new coordinator takes the keys that follow.
  auto third = rootContext(openStore(model, path));
  std::vector<ManagedObjectPtr> theirs;
  for (const char* name : {"x", "y", "z"}) theirs.push_back(insertItem(third, name));
  ASSERT_TRUE(saveOK(third));
  ctx->setMergePolicy(MergePolicy::MergeByPropertyObjectTrump);
  ASSERT_TRUE(saveOK(ctx));
  for (const auto& o : theirs) EXPECT_NE(pkOf(n), pkOf(o));
  EXPECT_EQ(testing::count(rootContext(openStore(model, path)), "Item"), 5u);
}

// Relationship values hold their targets' ids: once a save gives the targets
// permanent ids, the values that named them take the new ids, in the context
// that saved to the store and, when it looks again, in its child.
TEST_F(KeyReservationTest, RelationshipValuesTakeTheirTargetsPermanentIDs) {
  auto root = rootContext(openStore(model, path));
  auto child = testing::childOf(root);
  auto item = insertItem(child, "a");
  auto group = child->insertNewObject("Group");
  auto tag = child->insertNewObject("Tag");
  ASSERT_TRUE(item->setObjectForRelationship("group", group));
  ASSERT_TRUE(item->setObjectsForRelationship("tags", {tag}));
  // Many objects without relationships beside them (past a registry sweep).
  for (int i = 0; i < 300; ++i) child->insertNewObject("Tag")->setValueForKey("label", Value("t"));
  ASSERT_TRUE(saveOK(child));
  // The parent's copies, held here: once saved, nothing else keeps them.
  auto rootItem = root->objectRegisteredForID(item->objectID());
  auto rootGroup = root->objectRegisteredForID(group->objectID());
  auto rootTag = root->objectRegisteredForID(tag->objectID());
  ASSERT_TRUE(rootItem && rootGroup && rootTag);
  ASSERT_TRUE(saveOK(root));

  auto entity = model->entityNamed("Item");
  const std::size_t groupSlot = entity->relationshipNamed("group")->index();
  const std::size_t tagsSlot = entity->relationshipNamed("tags")->index();
  auto slotIDs = [&](const ManagedObjectPtr& o, bool committed) {
    auto& st = ObjectAccess::state(*o);
    const auto& rels = committed ? st.committedRels : st.rels;
    return std::make_pair(rels[groupSlot].ids, rels[tagsSlot].ids);
  };
  ASSERT_FALSE(rootGroup->objectID()->isTemporaryID());
  for (bool committed : {false, true}) {
    auto [groups, tags] = slotIDs(rootItem, committed);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_TRUE(groups[0]->isEqual(*rootGroup->objectID())) << groups[0]->URIRepresentation();
    EXPECT_TRUE(tags[0]->isEqual(*rootTag->objectID())) << tags[0]->URIRepresentation();
  }

  // The child adopts the permanent ids the next time it looks (at another
  // entity, so that the item is not refreshed from its row).
  EXPECT_TRUE(testing::fetch(child, "Strict").empty());
  EXPECT_FALSE(item->objectID()->isTemporaryID());
  auto [groups, tags] = slotIDs(item, false);
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_TRUE(groups[0]->isEqual(*group->objectID()));
  EXPECT_TRUE(tags[0]->isEqual(*tag->objectID()));
  EXPECT_FALSE(tags[0]->isTemporaryID());
}

}  // namespace
}  // namespace pf
