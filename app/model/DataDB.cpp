#include "app/model/DataDB.h"

#include <functional>
#include <mutex>

#include "Utils/SQDB/SQResultSet.h"
#include "app/model/SqliteInterface.h"
#include "platform/foundation/Mutex.h"

namespace app {

namespace {

constexpr const char* kDatabaseName = "address.db";

// Each reader closes the one shared connection when it ends, so reads must
// not overlap. Guards no data (only orders the reads).
pf::Mutex& readMutex() {
  static pf::Mutex mutex;
  return mutex;
}

// Copy-if-missing, open, run `body` on the connection, close.
void withDatabase(const std::function<void(sqdb::SQDatabase&)>& body) {
  auto holder = SqliteInterface::sharedSqliteInterface();
  holder->setupDB(kDatabaseName);
  holder->connectDB();
  const auto& db = holder->dbo();
  body(*db);
  db->close();
}

// The 32-bit column value widened into the models' unsigned 64-bit numbers
// (sign-extended, as the C conversion does).
std::uint64_t columnNumber(sqdb::SQResultSet& rs, const char* column) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(rs.intForColumn(column)));
}

std::vector<std::shared_ptr<ProvinceModel>> readProvinces() {
  std::vector<std::shared_ptr<ProvinceModel>> provinces;
  withDatabase([&](sqdb::SQDatabase& db) {
    auto rs = db.executeQuery("select * from T_Province order by ProSort asc");
    while (rs && rs->next()) {
      auto province = std::make_shared<ProvinceModel>();
      province->setProName(rs->stringForColumn("ProName").value_or(""));
      province->setProSort(columnNumber(*rs, "ProSort"));
      provinces.push_back(std::move(province));
    }
  });
  return provinces;
}

// Walks rows ordered by their owner key, collecting each run of equal keys
// into one list. The last run is stored after the walk, whatever count the
// table reports.
template <class Model, class Groups>
Groups groupRows(const char* sql, const std::function<std::shared_ptr<Model>(sqdb::SQResultSet&)>& make,
                 const std::function<std::uint64_t(const Model&)>& keyOf) {
  Groups groups;
  withDatabase([&](sqdb::SQDatabase& db) {
    auto rs = db.executeQuery(sql);
    std::vector<std::shared_ptr<Model>> current;
    std::uint64_t currentKey = 0;
    bool started = false;
    while (rs && rs->next()) {
      auto model = make(*rs);
      std::uint64_t key = keyOf(*model);
      if (started && key != currentKey) {
        groups[currentKey] = std::move(current);
        current.clear();
      }
      currentKey = key;
      started = true;
      current.push_back(std::move(model));
    }
    if (started) {
      groups[currentKey] = std::move(current);
    }
  });
  return groups;
}

DataDB::CityGroups readCities() {
  return groupRows<CityModel, DataDB::CityGroups>(
      "select * from T_City order by ProID,CitySort asc",
      [](sqdb::SQResultSet& rs) {
        auto city = std::make_shared<CityModel>();
        city->setCityName(rs.stringForColumn("CityName").value_or(""));
        city->setProID(columnNumber(rs, "ProID"));
        city->setCitySort(columnNumber(rs, "CitySort"));
        return city;
      },
      [](const CityModel& city) { return city.ProID(); });
}

DataDB::ZoneGroups readZones() {
  return groupRows<ZoneModel, DataDB::ZoneGroups>(
      "select * from T_Zone order by CityID,ZoneID asc",
      [](sqdb::SQResultSet& rs) {
        auto zone = std::make_shared<ZoneModel>();
        zone->setZoneName(rs.stringForColumn("ZoneName").value_or(""));
        zone->setZoneID(columnNumber(rs, "ZoneID"));
        zone->setCityID(columnNumber(rs, "CityID"));
        return zone;
      },
      [](const ZoneModel& zone) { return zone.CityID(); });
}

// A name made safe for a single-quoted script string: quote, backslash and
// the line terminators are escaped so no name can end the literal early.
std::string scriptString(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    switch (c) {
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // U+2028 and U+2029 end a line in a script as well.
        if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < name.size() &&
            static_cast<unsigned char>(name[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(name[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(name[i + 2]) == 0xA9)) {
          out += static_cast<unsigned char>(name[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += c;
        }
    }
  }
  return out;
}

struct DocumentTexts {
  std::function<std::string(const ProvinceModel&)> province;
  std::function<std::string(const CityModel&)> city;
  std::function<std::string(const ZoneModel&)> zone;
};

// The walk shared by both documents: provinces in order, each with its cities
// (looked up by ProSort), each with its districts (looked up by CitySort).
std::string buildDocument(const DocumentTexts& texts) {
  auto provinces = readProvinces();
  auto cities = readCities();
  auto zones = readZones();

  std::string out = "{";
  for (const auto& province : provinces) {
    out += "'" + texts.province(*province) + "':{";
    auto cityList = cities.find(province->ProSort());
    if (cityList != cities.end()) {
      for (const auto& city : cityList->second) {
        out += "'" + texts.city(*city) + "':[";
        auto zoneList = zones.find(city->CitySort());
        if (zoneList != zones.end()) {
          for (const auto& zone : zoneList->second) {
            out += "'" + texts.zone(*zone) + "',";
          }
        }
        out += "],";
      }
    }
    out += "},";
  }
  out += "}";
  return out;
}

}  // namespace

std::vector<std::shared_ptr<ProvinceModel>> DataDB::queryDataProvinceArray() {
  pf::MutexLock lock(readMutex());
  return readProvinces();
}

DataDB::CityGroups DataDB::queryDataCityArray() {
  pf::MutexLock lock(readMutex());
  return readCities();
}

DataDB::ZoneGroups DataDB::queryDataZoneArray() {
  pf::MutexLock lock(readMutex());
  return readZones();
}

std::string DataDB::getJsonAddress() {
  pf::MutexLock lock(readMutex());
  return buildDocument({
      [](const ProvinceModel& p) { return scriptString(p.ProName()); },
      [](const CityModel& c) { return scriptString(c.CityName()); },
      [](const ZoneModel& z) { return scriptString(z.ZoneName()); },
  });
}

std::string DataDB::getAddresskey() {
  pf::MutexLock lock(readMutex());
  // Provinces and districts print as signed ("%ld"), cities as the unsigned
  // number object they are.
  return buildDocument({
      [](const ProvinceModel& p) { return std::to_string(static_cast<std::int64_t>(p.ProSort())); },
      [](const CityModel& c) { return std::to_string(c.CitySort()); },
      [](const ZoneModel& z) { return std::to_string(static_cast<std::int64_t>(z.ZoneID())); },
  });
}

}  // namespace app
