#include "app/model/Address.h"

namespace app {

PF_FIELDS(Address,
          PF_FIELD(addressId, Text),
          PF_FIELD(contractPerson, Text),
          PF_FIELD(province, Text),
          PF_FIELD(city, Text),
          PF_FIELD(district, Text),
          PF_FIELD(address, Text),
          PF_FIELD(postCode, Text),
          PF_FIELD(mobilephone, Text),
          PF_FIELD(telephone, Text),
          PF_FIELD(isDefault, Bool))

}  // namespace app
