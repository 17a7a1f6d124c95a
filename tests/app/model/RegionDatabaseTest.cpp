// The region database: the working copy in Documents, the three readers and
// the two picker documents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "Utils/SQDB/SQDatabase.h"
#include "app/model/DataDB.h"
#include "app/model/SqliteInterface.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Value.h"
#include "tests/platform/jsc/WebThreadHelpers.h"
#include "tests/support/TestSupport.h"

using namespace app;
using namespace sqdb;

namespace {

// A small region set that shows every rule: rows out of order, a province
// without cities, a city without districts, a quote in a name.
const char* kSmallRows =
    "INSERT INTO T_Province (ProName, ProSort, ProRemark) VALUES ('浙江省', 2, NULL);"
    "INSERT INTO T_Province (ProName, ProSort, ProRemark) VALUES ('北京市', 1, NULL);"
    "INSERT INTO T_Province (ProName, ProSort, ProRemark) VALUES ('陕西省', 4, NULL);"
    "INSERT INTO T_Province (ProName, ProSort, ProRemark) VALUES ('台湾省', 3, '暂无城市');"
    "INSERT INTO T_City (CityName, ProID, CitySort) VALUES ('宁波市', 2, 3);"
    "INSERT INTO T_City (CityName, ProID, CitySort) VALUES ('北京市', 1, 1);"
    "INSERT INTO T_City (CityName, ProID, CitySort) VALUES ('舟山市', 2, 4);"
    "INSERT INTO T_City (CityName, ProID, CitySort) VALUES ('杭州市', 2, 2);"
    "INSERT INTO T_City (CityName, ProID, CitySort) VALUES ('Xi''an', 4, 5);"
    "INSERT INTO T_Zone (ZoneID, ZoneName, CityID) VALUES (2, '西城区', 1);"
    "INSERT INTO T_Zone (ZoneID, ZoneName, CityID) VALUES (9, '雁塔区', 5);"
    "INSERT INTO T_Zone (ZoneID, ZoneName, CityID) VALUES (1, '东城区', 1);"
    "INSERT INTO T_Zone (ZoneID, ZoneName, CityID) VALUES (5, '西湖区', 2);"
    "INSERT INTO T_Zone (ZoneID, ZoneName, CityID) VALUES (7, '江北区', 3);"
    "INSERT INTO T_Zone (ZoneID, ZoneName, CityID) VALUES (3, '朝阳区', 1);"
    "INSERT INTO T_Zone (ZoneID, ZoneName, CityID) VALUES (4, '上城区', 2);"
    "INSERT INTO T_Zone (ZoneID, ZoneName, CityID) VALUES (6, '海曙区', 3);"
    "INSERT INTO T_Zone (ZoneID, ZoneName, CityID) VALUES (8, '碑林区', 5);";

// The documents of kSmallRows.
const std::string kNames =
    "{'北京市':{'北京市':['东城区','西城区','朝阳区',],},"
    "'浙江省':{'杭州市':['上城区','西湖区',],'宁波市':['海曙区','江北区',],'舟山市':[],},"
    "'台湾省':{},"
    "'陕西省':{'Xi\\'an':['碑林区','雁塔区',],},}";
// Same shape as kNames with numbers in place of names: ProSort for a province, CitySort for a
// city, ZoneID for a district. 杭州市 has ProID 2 and CitySort 2 and owns districts 4 and 5, which
// gives '2':{'2':['4','5',]. Every entry is followed by a comma, the last one too, so both texts
// are script literals and not JSON.
const std::string kKeys =
    "{'1':{'1':['1','2','3',],},"
    "'2':{'2':['4','5',],'3':['6','7',],'4':[],},"
    "'3':{},"
    "'4':{'5':['8','9',],},}";

// A city points at its province by ProID = ProSort, a district at its city by CityID = CitySort.
// No column is a key or unique, so tests can insert repeated numbers and owners that do not exist.
// Keep the column order: several tests insert with VALUES alone.
const char* kSchema =
    "CREATE TABLE T_Province (ProName TEXT, ProSort INTEGER, ProRemark TEXT);"
    "CREATE TABLE T_City (CityName TEXT, ProID INTEGER, CitySort INTEGER);"
    "CREATE TABLE T_Zone (ZoneID INTEGER, ZoneName TEXT, CityID INTEGER);";

// GoogleTest builds a new fixture object for each test, so a test starts with its own home and
// resource directory. The shared SqliteInterface outlives the fixture, which is why TearDown has
// to close it.
class RegionDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("BRENOXA_RESOURCES", resources.path().c_str(), 1);
    // The environment is set before the reset, so a main bundle looked up afterwards finds this
    // test's resource directory.
    pf::Bundle::resetMain();
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so the connection is closed while
    // `home` still exists. Left open, the shared connection would carry this test's file into the
    // next test.
    SqliteInterface::sharedSqliteInterface()->closeDB();
    unsetenv("BRENOXA_RESOURCES");
    pf::Bundle::resetMain();
  }

  std::string resource() const { return resources.file("address.db"); }
  std::string workingCopy() const { return home.path() + "/Documents/address.db"; }

  void installBuiltDatabase() {
    std::filesystem::copy_file(BRENOXA_ADDRESS_DB, resource(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  void installSmallDatabase() { installDatabase(kSmallRows); }
  // A resource database made of the schema and `rows` (SQL statements).
  void installDatabase(const std::string& rows) { runScript(resource(), kSchema + rows); }
  // An ASSERT failure returns from this function only; the calling test goes on to its own checks.
  // sqlite3_exec runs the statements of `sql` in order and stops at the first one that fails.
  static void runScript(const std::string& path, const std::string& sql) {
    auto db = SQDatabase::databaseWithPath(path);
    ASSERT_TRUE(db->open());
    ASSERT_EQ(sqlite3_exec(db->sqliteHandle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db->sqliteHandle());
    db->close();
  }

  pf::testing::ScopedHome home;
  pf::testing::TempDir resources;
};

TEST_F(RegionDatabaseTest, SmallDatabaseGivesTheExactDocuments) {
  installSmallDatabase();
  EXPECT_EQ(DataDB::getJsonAddress(), kNames);
  EXPECT_EQ(DataDB::getAddresskey(), kKeys);
  // Between reads the connection is closed.
  auto dbo = SqliteInterface::sharedSqliteInterface()->dbo();
  ASSERT_NE(dbo, nullptr);
  // A read closes the SQLite handle but keeps the connection object, unlike closeDB, after which
  // dbo() itself is null.
  EXPECT_EQ(dbo->sqliteHandle(), nullptr);
}

TEST_F(RegionDatabaseTest, ReadersGroupByOwnerNumber) {
  installSmallDatabase();
  auto provinces = DataDB::queryDataProvinceArray();
  std::vector<std::string> names;
  // The rows went in with ProSort 2, 1, 4, 3, so the expected order shows that the reader sorts by
  // ProSort.
  for (const auto& p : provinces) {
    names.push_back(p->ProName() + "/" + std::to_string(p->ProSort()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"北京市/1", "浙江省/2", "台湾省/3", "陕西省/4"}));

  auto cities = DataDB::queryDataCityArray();
  // Only provinces that own a city have a group: 1, 2 and 4. Province 3 has no entry at all, not
  // an empty list.
  ASSERT_EQ(cities.size(), 3u);
  ASSERT_EQ(cities.count(2), 1u);
  std::vector<std::string> zhejiang;
  // These cities were inserted with CitySort 3, 4, 2 and must come back as 2, 3, 4.
  for (const auto& c : cities[2]) {
    EXPECT_EQ(c->ProID(), 2u);
    zhejiang.push_back(c->CityName() + "/" + std::to_string(c->CitySort()));
  }
  EXPECT_EQ(zhejiang, (std::vector<std::string>{"杭州市/2", "宁波市/3", "舟山市/4"}));

  auto zones = DataDB::queryDataZoneArray();
  std::vector<std::uint64_t> keys;
  // City 4 has no district, so its key is missing here, although the documents still show that
  // city with an empty list.
  for (const auto& [key, list] : zones) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{1, 2, 3, 5}));
  ASSERT_EQ(zones[5].size(), 2u);  // the last group is kept
  // ZoneID 8 was inserted after 9 and still comes first, so districts are sorted by ZoneID within
  // their group.
  EXPECT_EQ(zones[5][0]->ZoneName(), "碑林区");
  EXPECT_EQ(zones[5][1]->ZoneID(), 9u);
}

TEST_F(RegionDatabaseTest, WorkingCopyIsMadeOnceAndKept) {
  installSmallDatabase();
  pf::LogCapture log;
  // The first read makes the working copy, so the log capture has to be in place before it.
  EXPECT_EQ(DataDB::queryDataProvinceArray().size(), 4u);
  // Two separate log lines are expected: the path directly after the word, and the path after a
  // colon and a space.
  EXPECT_TRUE(log.contains("dbRealPath" + workingCopy()));
  EXPECT_TRUE(log.contains("dbRealPath: " + workingCopy()));
  EXPECT_TRUE(log.contains("DataBase has already opened"));
  EXPECT_FALSE(log.containsFragment("Failed to copy"));
  ASSERT_TRUE(std::filesystem::exists(workingCopy()));

  // The copy is what is read from now on: a change to it stays, and the
  // resource is no longer needed.
  runScript(workingCopy(), "INSERT INTO T_Province VALUES ('新省', 9, NULL);");
  // With the resource gone, the five rows below (four copied, one added) can only come from the
  // working copy. ProSort 9 puts the new province last.
  std::filesystem::remove(resource());
  auto provinces = DataDB::queryDataProvinceArray();
  ASSERT_EQ(provinces.size(), 5u);
  EXPECT_EQ(provinces.back()->ProName(), "新省");

  // closeDB drops the connection; the next read makes a new one.
  auto holder = SqliteInterface::sharedSqliteInterface();
  // Taken before closeDB because dbo() is null afterwards; the last check compares the connection
  // made by the next read with this one.
  auto before = holder->dbo();
  holder->closeDB();
  EXPECT_EQ(holder->dbo(), nullptr);
  EXPECT_EQ(DataDB::queryDataProvinceArray().size(), 5u);
  EXPECT_NE(holder->dbo(), before);
}

TEST_F(RegionDatabaseTest, MissingResourceGivesEmptyDocumentsEveryTime) {
  pf::LogCapture log;
  // The second round shows that a failed copy is neither remembered nor fatal: both documents are
  // again empty literals.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(DataDB::getJsonAddress(), "{}");
    EXPECT_EQ(DataDB::getAddresskey(), "{}");
  }
  EXPECT_TRUE(DataDB::queryDataCityArray().empty());
  EXPECT_TRUE(log.containsFragment("Failed to copy dataBase "));
  EXPECT_TRUE(log.contains("Could not open database."));
  // No empty database was left in its place, so once the resource is there
  // the next read copies it.
  EXPECT_FALSE(std::filesystem::exists(workingCopy()));
  installSmallDatabase();
  EXPECT_EQ(DataDB::getJsonAddress(), kNames);
}

TEST_F(RegionDatabaseTest, CopyWithoutTheTablesIsMadeAgain) {
  installSmallDatabase();
  // SQLite accepts a zero-length file as an empty database, while the other text is no database.
  // Both must end in the same way, with the file replaced from the resource. The second round
  // overwrites the good copy that the first one left.
  for (const char* content : {"", "not a database at all"}) {
    SCOPED_TRACE(content);
    pf::sandbox::directory(pf::SearchPathDirectory::Documents);
    pf::testing::writeFile(workingCopy(), content);
    // A capture per round makes each bad file produce its own message; one shared capture would
    // let the first message satisfy both rounds.
    pf::LogCapture log;
    EXPECT_EQ(DataDB::getJsonAddress(), kNames);
    EXPECT_TRUE(log.containsFragment("lacks the region tables"));
  }
  // An empty database file (as an open with creation would leave) too.
  std::filesystem::remove(workingCopy());
  // The loop leaves a good copy behind. Without its removal the empty script would change nothing
  // and the read below would pass without any repair.
  runScript(workingCopy(), "");
  EXPECT_EQ(DataDB::getAddresskey(), kKeys);
}

TEST_F(RegionDatabaseTest, NamesAreEscapedForTheScriptLiteral) {
  installDatabase(
      "INSERT INTO T_Province VALUES ('Q''\\x', 3, NULL);"
      "INSERT INTO T_Province VALUES ('Empty', 2, NULL);"
      "INSERT INTO T_City VALUES ('C' || char(10) || 'D', 3, 12);"
      "INSERT INTO T_City VALUES ('Nowhere', 99, 13);"  // owner matches no province
      "INSERT INTO T_Zone VALUES (4, 'ls' || char(8232) || 'ps' || char(8233), 12);"
      "INSERT INTO T_Zone VALUES (2, 'cr' || char(13), 12);"
      "INSERT INTO T_Zone VALUES (1, 'orphan', 5);"
      "INSERT INTO T_Zone VALUES (3, 'q''\\', 12);");
  EXPECT_EQ(DataDB::getJsonAddress(),
            R"({'Empty':{},'Q\'\\x':{'C\nD':['cr\r','q\'\\','ls\u2028ps\u2029',],},})");
  EXPECT_EQ(DataDB::getAddresskey(), "{'2':{},'3':{'12':['2','3','4',],},}");
}

TEST_F(RegionDatabaseTest, ProvincesSharingANumberShareTheirCities) {
  installDatabase(
      "INSERT INTO T_Province VALUES ('A', 1, NULL);"
      "INSERT INTO T_Province VALUES ('B', 1, NULL);"
      "INSERT INTO T_City VALUES ('A1', 1, 10);"
      "INSERT INTO T_Zone VALUES (1, 'z1', 10);");
  // Nothing orders two provinces with the same ProSort, so each entry is searched for instead of
  // comparing the whole text.
  std::string names = DataDB::getJsonAddress();
  EXPECT_NE(names.find("'A':{'A1':['z1',],},"), std::string::npos) << names;
  EXPECT_NE(names.find("'B':{'A1':['z1',],},"), std::string::npos) << names;
  // The key '1' appears twice. Both entries have the same content, so the text is the same
  // whichever province comes first.
  EXPECT_EQ(DataDB::getAddresskey(), "{'1':{'10':['1',],},'1':{'10':['1',],},}");
}

TEST_F(RegionDatabaseTest, DocumentBuildsFromSeveralThreadsDoNotInterfere) {
  installSmallDatabase();
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  // Even indexes build names and odd ones numbers, four threads each. No read comes before them,
  // so making the working copy is part of the race. `results` has its full size already and each
  // thread writes its own element; `i` is captured by value because the loop changes it.
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      results[i] = i % 2 ? DataDB::getAddresskey() : DataDB::getJsonAddress();
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], i % 2 ? kKeys : kNames) << i;
  }
}

// The divisions of China the build ships: every province, city and district
// with its GB/T 2260 code, and documents the pages can read.
TEST_F(RegionDatabaseTest, BuiltDatabaseHoldsTheDivisionsOfChina) {
  installBuiltDatabase();
  auto provinces = DataDB::queryDataProvinceArray();
  auto cities = DataDB::queryDataCityArray();
  auto zones = DataDB::queryDataZoneArray();
  std::set<std::uint64_t> provinceCodes;
  // insert() reports false for a code already in the set, so this line also proves that no two
  // provinces share a ProSort.
  for (const auto& p : provinces) EXPECT_TRUE(provinceCodes.insert(p->ProSort()).second) << p->ProSort();
  EXPECT_EQ(provinces.size(), 34u);  // 31 on the mainland, Hong Kong, Macao, Taiwan
  EXPECT_EQ(provinces.front()->ProName(), "北京市");
  EXPECT_EQ(provinces.front()->ProSort(), 11u);

  std::set<std::uint64_t> cityCodes;
  for (const auto& [owner, list] : cities) {
    // A group's key is the owner's number, so one lookup per group covers all its cities. The
    // district loop below does the same against cityCodes, which must be complete by then.
    EXPECT_TRUE(provinceCodes.count(owner)) << "city under no province: " << owner;
    for (const auto& c : list) EXPECT_TRUE(cityCodes.insert(c->CitySort()).second) << c->CitySort();
  }
  // City and district totals have lower bounds only, so small changes in the data do not break the
  // test; the province count is exact.
  EXPECT_GT(cityCodes.size(), 330u);
  std::size_t zoneCount = 0;
  for (const auto& [owner, list] : zones) {
    EXPECT_TRUE(cityCodes.count(owner)) << "district under no city: " << owner;
    zoneCount += list.size();
  }
  EXPECT_GT(zoneCount, 2900u);

  ASSERT_EQ(cities[11].size(), 1u);
  // Each level's code begins with its owner's: province 11, city 1101, district 110101.
  EXPECT_EQ(cities[11][0]->CitySort(), 1101u);
  ASSERT_FALSE(zones[1101].empty());
  EXPECT_EQ(zones[1101][0]->ZoneID(), 110101u);
  EXPECT_EQ(zones[1101][0]->ZoneName(), "东城区");
  bool xihu = false;
  for (const auto& z : zones[3301]) xihu |= z->ZoneID() == 330106 && z->ZoneName() == "西湖区";
  EXPECT_TRUE(xihu) << "330106 西湖区 under 3301 杭州市";

  // Both documents are script object literals; a name and its number stand at
  // the same place.
  auto context = pf::JSContext::create("regions");
  // The parentheses make the script engine read the leading brace as an object literal; a bare {
  // at the start would open a block.
  const pf::Value names = pf::testing::evaluate(context, "(" + DataDB::getJsonAddress() + ")");
  const pf::Value keys = pf::testing::evaluate(context, "(" + DataDB::getAddresskey() + ")");
  ASSERT_TRUE(names.isDictionary());
  ASSERT_TRUE(keys.isDictionary());
  // A repeated key in an object literal collapses into one entry, so a size of 34 also shows that
  // no two provinces share a name.
  EXPECT_EQ(names.size(), 34u);
  EXPECT_EQ(keys.size(), 34u);
  const pf::Value dongcheng = names.get("北京市").get("市辖区");
  ASSERT_TRUE(dongcheng.isArray());
  EXPECT_EQ(dongcheng.at(0), pf::Value("东城区"));
  const pf::Value first = keys.get("11").get("1101");
  ASSERT_TRUE(first.isArray());
  // Codes are quoted in the document, so they arrive as strings and not as numbers.
  EXPECT_EQ(first.at(0), pf::Value("110101"));
  EXPECT_TRUE(names.get("香港特别行政区").isDictionary());
  EXPECT_TRUE(keys.get("81").get("8101").isArray());
}

}  // namespace
