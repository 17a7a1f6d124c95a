// AddressM — the delivery address of a stored order.
#pragma once

#include "app/coredata/StoreEntity.h"
#include "app/model/ModelEntity.h"

namespace app {

#define ADDRESSM_ATTRIBUTES(X)                 \
  X(address, Address, Text)                    \
  X(addressId, AddressId, Text)                \
  X(city, City, Text)                          \
  X(cityDesc, CityDesc, Text)                  \
  X(contractPerson, ContractPerson, Text)      \
  X(district, District, Text)                  \
  X(districtDesc, DistrictDesc, Text)          \
  X(isDefault, IsDefault, Number)              \
  X(mobilephone, Mobilephone, Text)            \
  X(postCode, PostCode, Text)                  \
  X(province, Province, Text)                  \
  X(provinceDesc, ProvinceDesc, Text)          \
  X(telephone, Telephone, Text)

class AddressM : public StoreEntity<AddressM> {
  PF_CLASS(AddressM, StoreEntity<AddressM>)

 public:
  ADDRESSM_ATTRIBUTES(APP_ENTITY_ATTRIBUTE_ACCESSORS)

  // The address as an H_Address dictionary: the identifier, contact, region
  // codes, street address, postcode and phones, `isDefault` as a flag; the
  // region descriptions are not part of it.
  pf::Value dictionaryWithValuesForKeysForHtmlObj() const;
};

}  // namespace app
