/*
 * Builds Address's runtime field list from the table template it shares with H_Address.
 */
#include "app/model/Address.h"

namespace app {

PF_FIELDS(Address, addressFieldTable<Address>())

}  // namespace app
