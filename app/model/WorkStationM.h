// WorkStationM — the service station that signed in. At most one is stored:
// every sign-in replaces it.
#pragma once

#include <memory>

#include "app/coredata/StoreEntity.h"
#include "app/model/ModelEntity.h"

namespace app {

#define WORKSTATIONM_ATTRIBUTES(X)                        \
  X(ownerId, OwnerId, Text)                               \
  X(ownerMobilephone, OwnerMobilephone, Text)             \
  X(ownerName, OwnerName, Text)                           \
  X(ownerTelephone, OwnerTelephone, Text)                 \
  X(stockistAddress, StockistAddress, Text)               \
  X(stockistCity, StockistCity, Text)                     \
  X(stockistCityDesc, StockistCityDesc, Text)             \
  X(stockistDistrict, StockistDistrict, Text)             \
  X(stockistDistrictDesc, StockistDistrictDesc, Text)     \
  X(stockistOpenBankName, StockistOpenBankName, Text)     \
  X(stockistPostCode, StockistPostCode, Text)             \
  X(stockistProvince, StockistProvince, Text)             \
  X(stockistProvinceDesc, StockistProvinceDesc, Text)     \
  X(stockistName, StockistName, Text)                     \
  X(stockistNo, StockistNo, Text)                         \
  X(stockistType, StockistType, Text)

class WorkStationM : public StoreEntity<WorkStationM> {
  PF_CLASS(WorkStationM, StoreEntity<WorkStationM>)

 public:
  WORKSTATIONM_ATTRIBUTES(APP_ENTITY_ATTRIBUTE_ACCESSORS)

  // Copies the sixteen attributes from the keys of the same names; a key the
  // reply lacks leaves its attribute empty.
  WorkStationM& initWithAttributes(const pf::Value& attributes);

  // Deletes every station of the calling thread's context and saves it
  // through to the store file, waiting.
  static void deleteAllDataFromDB();
  // The first station stored in the file, read in a new local context (its
  // values are loaded before the context goes), or null.
  static std::shared_ptr<WorkStationM> fetchLoginStationInfo();
  // A new context on a new coordinator for the store file.
  static pf::ManagedObjectContextPtr createLocalContext();
  // The sign-in's replacement in one save of the calling thread's context
  // (see MemberM::replaceLoginUserInfo). Returns the new station.
  static std::shared_ptr<WorkStationM> replaceLoginStationInfo(const pf::Value& reply);
};

}  // namespace app
