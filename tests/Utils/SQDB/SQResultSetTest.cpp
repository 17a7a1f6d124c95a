// The cursor (stepping, column access by index and by name, row dictionaries)
// and the query conveniences (single values, schema and column look-ups, SQL
// validation).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "Utils/SQDB/SQDatabase.h"
#include "Utils/SQDB/SQResultSet.h"
#include "Utils/SQDB/SQStatement.h"
#include "platform/foundation/Log.h"
#include "platform/runtime/Runtime.h"

using namespace sqdb;

namespace {

using pf::Value;

// A record filled by kvcMagic through its field table.
class Person : public pf::Object {
  PF_CLASS(Person, pf::Object)
 public:
  Value Name;
  // The only field that is not a Value, so filling it from a column means turning the text into a
  // number.
  std::int64_t Age = 0;
  Value Nick;
};

}  // namespace

// Gives each field its name and kind. The kvcMagic test also selects a column called Unknown,
// which has no entry here.
PF_FIELDS(Person, PF_FIELD(Name, Text), PF_FIELD(Age, Int64), PF_FIELD(Nick, Text))

namespace {

// Gives each test a fresh in-memory database with two cities. The columns cover text, integer,
// real, blob, a date stored as a real, and null, so that one row is enough to try each kind of
// getter.
class SQResultSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = SQDatabase::databaseWithPath("");
    ASSERT_TRUE(db->open());
    ASSERT_TRUE(db->executeUpdate(
        "create table T_City (CityName text, ProSort integer, Score real, Photo blob, "
        "Born real, Remark text)"));
    // The row most tests read. Born is a real 0, to be told apart from a missing date, and the nil
    // Remark is stored as NULL.
    ASSERT_TRUE(db->executeUpdate("insert into T_City values (?, ?, ?, ?, ?, ?)",
                                  {"杭州市", 7, 2.5, Value(pf::Data{9, 0, 8}), 0.0, Value()}));
    ASSERT_TRUE(db->executeUpdate("insert into T_City values ('宁波市', 8, 0, NULL, NULL, 'r')"));
  }
  // Sorting by ProSort puts the row with 7 first whatever the storage order. The set is returned
  // open and standing on that row, with the second row still unread.
  std::shared_ptr<SQResultSet> firstRow() {
    auto rs = db->executeQuery("select * from T_City order by ProSort");
    EXPECT_TRUE(rs && rs->next());
    return rs;
  }

  std::shared_ptr<SQDatabase> db;
};

TEST_F(SQResultSetTest, ColumnsReadByIndexAndByNameInAnyCase) {
  auto rs = firstRow();
  EXPECT_EQ(rs->columnCount(), 6);
  EXPECT_EQ(rs->columnNameForIndex(1), "ProSort");
  EXPECT_EQ(rs->columnIndexForName("PROSORT"), 1);
  EXPECT_EQ(rs->intForColumn("ProSort"), 7);
  EXPECT_EQ(rs->intForColumn("prosort"), 7);
  EXPECT_EQ(rs->longForColumn("PROSORT"), 7);
  EXPECT_EQ(rs->longLongIntForColumn("ProSort"), 7);
  EXPECT_TRUE(rs->boolForColumn("ProSort"));
  EXPECT_EQ(rs->doubleForColumn("score"), 2.5);
  EXPECT_EQ(rs->stringForColumn("CITYNAME"), "杭州市");
  // The null-ended C string is compared by content; for a NULL column the same call gives a null
  // pointer, as a later test checks.
  EXPECT_STREQ(rs->UTF8StringForColumnName("CityName"), "杭州市");
  EXPECT_EQ(rs->dataForColumn("Photo"), (pf::Data{9, 0, 8}));
  auto view = rs->dataNoCopyForColumn("Photo");
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(pf::Data(view->begin(), view->end()), (pf::Data{9, 0, 8}));
  // A stored 0 is the first second of 1970.
  EXPECT_EQ(rs->dateForColumn("Born"), pf::Date{0});
  EXPECT_EQ(rs->columnNameToIndexMap().size(), 6u);
  // The map's keys are lower-cased names, which is how a look-up in any case finds its column.
  EXPECT_EQ(rs->columnNameToIndexMap().at("cityname"), 0);
}

TEST_F(SQResultSetTest, ObjectsByColumnType) {
  auto rs = firstRow();
  const std::pair<int, Value> expected[] = {
      {0, Value("杭州市")},         {1, Value(std::int64_t{7})},
      {2, Value(2.5)},              {3, Value(pf::Data{9, 0, 8})},
      {4, Value(0.0)},              {5, Value::null()},
  };
  for (const auto& [index, value] : expected) {
    Value got = rs->objectForColumnIndex(index);
    // The kind is checked apart from the value, so that an answer that compares equal but has
    // another kind still fails.
    EXPECT_EQ(got.kind(), value.kind()) << index;
    EXPECT_EQ(got, value) << index;
  }
}

TEST_F(SQResultSetTest, NullColumnsAndMissingNamesGiveEmptyAnswers) {
  auto rs = firstRow();
  EXPECT_TRUE(rs->columnIsNull("Remark"));
  EXPECT_FALSE(rs->columnIsNull("CityName"));
  EXPECT_EQ(rs->stringForColumn("Remark"), std::nullopt);
  EXPECT_EQ(rs->UTF8StringForColumnName("Remark"), nullptr);
  // NULL reads as 0 through the number getters, so only columnIsNull or the object getter tells it
  // from a stored 0. The string, date and data getters answer with an empty optional.
  EXPECT_EQ(rs->intForColumn("Remark"), 0);
  EXPECT_EQ(rs->dateForColumn("Remark"), std::nullopt);
  EXPECT_EQ(rs->dataForColumn("Remark"), std::nullopt);
  EXPECT_TRUE(rs->objectForColumnName("Remark").isNull());

  pf::LogCapture log;
  // An unknown name gives index -1, and the getters by name then answer as they do for a NULL
  // column, so a misspelt name shows only in the log.
  EXPECT_EQ(rs->columnIndexForName("NoSuch"), -1);
  EXPECT_EQ(rs->intForColumn("NoSuch"), 0);
  EXPECT_EQ(rs->doubleForColumn("NoSuch"), 0.0);
  EXPECT_EQ(rs->stringForColumn("NoSuch"), std::nullopt);
  EXPECT_EQ(rs->dataNoCopyForColumn("NoSuch"), std::nullopt);
  EXPECT_TRUE(rs->objectForColumnName("NoSuch").isNull());
  EXPECT_TRUE(rs->columnIsNull("NoSuch"));
  // The name appears in lower case, since it is folded before the look-up.
  EXPECT_TRUE(log.contains("Warning: I could not find the column named 'nosuch'."));
  // Bad indexes are checked, not passed to SQLite.
  for (int index : {-1, 6, 1000}) {
    EXPECT_EQ(rs->intForColumnIndex(index), 0);
    EXPECT_EQ(rs->stringForColumnIndex(index), std::nullopt);
    EXPECT_TRUE(rs->objectForColumnIndex(index).isNull());
    EXPECT_EQ(rs->columnNameForIndex(index), "");
  }
}

TEST_F(SQResultSetTest, NextEndsOnceAndClosesTheSet) {
  auto rs = db->executeQuery("select ProSort from T_City order by ProSort");
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->intForColumnIndex(0), 0);  // no row yet
  ASSERT_TRUE(rs->next());
  EXPECT_TRUE(rs->hasAnotherRow());
  ASSERT_TRUE(rs->next());
  EXPECT_EQ(rs->intForColumnIndex(0), 8);
  // Running out of rows closes the set by itself: statement and database are let go without a call
  // to close(), and later calls find nothing to step.
  EXPECT_FALSE(rs->next());
  EXPECT_EQ(rs->statement(), nullptr);
  EXPECT_EQ(rs->parentDB(), nullptr);
  EXPECT_FALSE(rs->next());
  EXPECT_EQ(rs->intForColumnIndex(0), 0);
  rs->close();  // a second close does nothing
  // The finished statement no longer holds the table.
  EXPECT_TRUE(db->executeUpdate("drop table T_City"));
}

TEST_F(SQResultSetTest, StepErrorsAreLoggedAndEndTheSet) {
  // abs() of the smallest integer fails at step time.
  auto rs = db->executeQuery("select abs(-9223372036854775807 - 1)");
  // Compiling succeeds, so a result set is returned; an error of this sort is seen only by a
  // caller that checks next().
  ASSERT_NE(rs, nullptr);
  pf::LogCapture log;
  EXPECT_FALSE(rs->next());
  // -9223372036854775807 - 1 is the smallest 64-bit integer, and its absolute value is one more
  // than the largest, hence the overflow. The line ends in "rs", where a failed step on the update
  // road ends in "eu".
  EXPECT_TRUE(log.contains("Error calling sqlite3_step (1: integer overflow) rs"))
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(rs->statement(), nullptr);
}

TEST_F(SQResultSetTest, RowDictionaryAndDuplicateNames) {
  auto rs = firstRow();
  Value row = rs->resultDict();
  ASSERT_TRUE(row.isDictionary());
  // Keys are lower-cased and keep the order of the columns. The NULL column has its key too, with
  // a null value.
  EXPECT_EQ(row.keys(), (std::vector<std::string>{"cityname", "prosort", "score", "photo", "born",
                                                  "remark"}));
  EXPECT_EQ(row.get("prosort"), Value(7));
  EXPECT_TRUE(row.get("remark").isNull());
  rs->close();

  // The names a and A fold to the same key, so the row has three columns but the dictionary two
  // entries, and the 2 replaces the 1.
  auto dup = db->executeQuery("select 1 as a, 2 as A, 3 as b");
  ASSERT_TRUE(dup && dup->next());
  EXPECT_EQ(dup->intForColumn("a"), 2);  // the later column wins
  Value dupRow = dup->resultDict();
  EXPECT_EQ(dupRow.size(), 2u);
  EXPECT_EQ(dupRow.get("a"), Value(2));
  // There is no second row, so this closes the set, and the dictionary asked for below is nil
  // instead of empty.
  EXPECT_FALSE(dup->next());

  pf::LogCapture log;
  EXPECT_TRUE(dup->resultDict().isNil());
  EXPECT_TRUE(log.contains("Warning: There seem to be no columns in this set."));
}

TEST_F(SQResultSetTest, KvcMagicSetsFieldsFromColumnTexts) {
  // Has to come before kvcMagic, which fills the object through its class's field table.
  pf::rt::registerClass<Person>();
  auto rs = db->executeQuery("select 'Ann' as Name, 42 as Age, NULL as Nick, 'x' as Unknown");
  ASSERT_TRUE(rs && rs->next());
  Person person;
  // Set beforehand, so that a NULL column written over the field would show.
  person.Nick = "kept";
  rs->kvcMagic(person);
  EXPECT_EQ(person.Name, Value("Ann"));
  EXPECT_EQ(person.Age, 42);
  EXPECT_EQ(person.Nick, Value("kept"));  // null columns are skipped
}

TEST_F(SQResultSetTest, ResultSetOutlivingItsDatabaseIsClosed) {
  auto rs = firstRow();
  // The result set does not keep its database alive. When the database goes, the set is closed,
  // and its calls give empty answers instead of reaching a dead handle.
  db.reset();
  EXPECT_EQ(rs->statement(), nullptr);
  EXPECT_FALSE(rs->next());
  EXPECT_FALSE(rs->hasAnotherRow());
  EXPECT_EQ(rs->stringForColumn("CityName"), std::nullopt);
}

// ---- conveniences ----

TEST_F(SQResultSetTest, SingleValueQueries) {
  ASSERT_TRUE(db->executeUpdate("create table empty (v)"));
  EXPECT_EQ(db->intForQuery("select count(*) from empty"), 0);
  pf::LogCapture log;
  // A failed query gives the same 0 as the true count of the empty table above; the value alone
  // does not tell them apart.
  EXPECT_EQ(db->intForQuery("select count(*) from missing"), 0);
  EXPECT_EQ(db->stringForQuery("select CityName from missing"), std::nullopt);
  EXPECT_FALSE(db->boolForQuery("select 1 from missing"));

  // Several rows: the first row's first column, and the set is closed.
  EXPECT_EQ(db->intForQuery("select ProSort, 0 from T_City order by ProSort desc"), 8);
  EXPECT_EQ(db->stringForQuery("select CityName from T_City where ProSort = ?", {7}), "杭州市");
  // 2 to the power of 40, doubled, needs more than 32 bits, so a value cut to int on the way in or
  // out would show.
  EXPECT_EQ(db->longForQuery("select ? * 2", {std::int64_t{1} << 40}), std::int64_t{1} << 41);
  EXPECT_TRUE(db->boolForQuery("select ProSort from T_City"));
  EXPECT_EQ(db->doubleForQuery("select Score from T_City where ProSort = 7"), 2.5);
  EXPECT_EQ(db->dataForQuery("select Photo from T_City where ProSort = 7"), (pf::Data{9, 0, 8}));
  EXPECT_EQ(db->dateForQuery("select 86400.5"), pf::Date{86400.5});
  // NULL is no date at all, while a stored 0 would be the start of 1970.
  EXPECT_EQ(db->dateForQuery("select NULL"), std::nullopt);
  EXPECT_EQ(db->stringForQuery("select 1 where 0"), std::nullopt);
  // SQLite refuses to drop a table while a statement is still reading it, so success shows that
  // each query above closed its set, also those that left rows unread.
  EXPECT_TRUE(db->executeUpdate("drop table T_City"));  // no statement left open
}

TEST_F(SQResultSetTest, TablesAndColumnsAreFoundInAnyCase) {
  EXPECT_TRUE(db->tableExists("T_City"));
  EXPECT_TRUE(db->tableExists("t_city"));
  EXPECT_FALSE(db->tableExists("T_Zone"));
  EXPECT_TRUE(db->columnExists("t_city", "PROSORT"));
  EXPECT_TRUE(db->columnExists("T_CITY", "cityname"));
  EXPECT_FALSE(db->columnExists("T_City", "ZoneName"));
  // A table that does not exist simply has no columns: the answer is false, without a special case
  // for the caller.
  EXPECT_FALSE(db->columnExists("T_Zone", "CityName"));

  ASSERT_TRUE(db->executeUpdate("create index city_sort on T_City (ProSort)"));
  auto schema = db->getSchema();
  std::vector<std::string> names;
  // Testing the pointer first lets a failed query end in an empty list and a failed comparison
  // instead of a crash.
  while (schema && schema->next()) {
    names.push_back(schema->stringForColumn("type").value_or("") + ":" +
                    schema->stringForColumn("name").value_or(""));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"table:T_City", "index:city_sort"}));
}

TEST_F(SQResultSetTest, TableSchemaBindsTheTableName) {
  // The spaces are there to show that a name which would need quotes in SQL works as it stands.
  ASSERT_TRUE(db->executeUpdate("create table \"odd name\" (\"a b\" text)"));
  auto odd = db->getTableSchema("odd name");
  ASSERT_TRUE(odd && odd->next());
  EXPECT_EQ(odd->stringForColumn("name"), "a b");
  odd->close();
  EXPECT_TRUE(db->columnExists("Odd Name", "A B"));

  // A hostile name is only ever a name.
  auto hostile = db->getTableSchema("T_City); drop table T_City; --");
  ASSERT_NE(hostile, nullptr);
  // No table has this name, so the set is valid but has no rows, and the text after the semicolon
  // was not run as SQL.
  EXPECT_FALSE(hostile->next());
  EXPECT_TRUE(db->tableExists("T_City"));
}

TEST_F(SQResultSetTest, ValidateSQLPreparesButNeverRuns) {
  pf::ErrorPtr error;
  EXPECT_TRUE(db->validateSQL("delete from T_City", &error));
  EXPECT_EQ(error, nullptr);
  // Both rows are still there: the delete was compiled, which is enough to find errors, but not
  // stepped.
  EXPECT_EQ(db->intForQuery("select count(*) from T_City"), 2);
  EXPECT_FALSE(db->validateSQL("selec * from T_City", &error));
  ASSERT_NE(error, nullptr);
  // Here the domain is fixed and SQLite's message is in the description, so code that reads errors
  // from both roads has to look in different places.
  EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
  EXPECT_EQ(error->code(), SQLITE_ERROR);
  EXPECT_EQ(error->localizedDescription(), "near \"selec\": syntax error");
  EXPECT_FALSE(db->inUse());
  // The error pointer may be null when the caller needs only the yes or no.
  EXPECT_FALSE(db->validateSQL("select * from missing", nullptr));
}

}  // namespace
