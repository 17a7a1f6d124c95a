/*
 * Builds the runtime field table of a service station, all text. The sixteen names are those that
 * WorkStationM stores, but in a different order, so match the two by name and not by position.
 */
#include "app/model/WorkStation.h"

namespace app {

PF_FIELDS(WorkStation,
          PF_FIELD(stockistNo, Text),
          PF_FIELD(stockistName, Text),
          PF_FIELD(stockistType, Text),
          PF_FIELD(stockistAddress, Text),
          PF_FIELD(stockistPostCode, Text),
          PF_FIELD(stockistProvince, Text),
          PF_FIELD(stockistCity, Text),
          PF_FIELD(stockistDistrict, Text),
          PF_FIELD(stockistProvinceDesc, Text),
          PF_FIELD(stockistCityDesc, Text),
          PF_FIELD(stockistDistrictDesc, Text),
          PF_FIELD(stockistOpenBankName, Text),
          PF_FIELD(ownerId, Text),
          PF_FIELD(ownerName, Text),
          PF_FIELD(ownerMobilephone, Text),
          PF_FIELD(ownerTelephone, Text))

}  // namespace app
