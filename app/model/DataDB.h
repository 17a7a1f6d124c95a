// DataDB — the readers of the region database behind the address pickers.
//
// Each reader copies the database into Documents if needed, opens the shared
// connection, reads one table in full and closes the connection again. The
// two documents are script object literals (not JSON) that the page bridge
// hands to the pages unchanged:
//   getJsonAddress: {'P':{'C':['D1','D2',],},}   names
//   getAddresskey:  {'1':{'3':['5','6',],},}       the matching numbers
// Calls are serialised: one read or document build at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/model/CityModel.h"
#include "app/model/ProvinceModel.h"
#include "app/model/ZoneModel.h"

namespace app {

class DataDB {
 public:
  // Province number -> that province's cities in CitySort order.
  using CityGroups = std::map<std::uint64_t, std::vector<std::shared_ptr<CityModel>>>;
  // City number -> that city's districts in ZoneID order.
  using ZoneGroups = std::map<std::uint64_t, std::vector<std::shared_ptr<ZoneModel>>>;

  DataDB() = delete;

  // Every province, ordered by ProSort.
  static std::vector<std::shared_ptr<ProvinceModel>> queryDataProvinceArray();
  static CityGroups queryDataCityArray();
  static ZoneGroups queryDataZoneArray();

  // The picker names; "{}" when the database cannot be read.
  static std::string getJsonAddress();
  // The picker numbers, at the same places as the names.
  static std::string getAddresskey();
};

}  // namespace app
