/*
 * Registers the stored address's attributes and produces its page form by copying them into a
 * temporary H_Address, whose field table then decides the dictionary's keys.
 */
#include "app/model/AddressM.h"

#include "app/model/H_Address.h"
#include "app/model/NSObject+Wrapper.h"

namespace app {

APP_ENTITY_FIELDS(AddressM, ADDRESSM_ATTRIBUTES)

pf::Value AddressM::dictionaryWithValuesForKeysForHtmlObj() const {
  H_Address record;
  record.addressId = addressId();
  record.contractPerson = contractPerson();
  record.province = province();
  record.city = city();
  record.district = district();
  record.address = address();
  record.postCode = postCode();
  record.mobilephone = mobilephone();
  record.telephone = telephone();
  // The stored number object is unwrapped here because the record holds a plain flag.
  record.isDefault = isDefault().boolValue();
  return Wrapper::toDictionary(record);
}

}  // namespace app
