/*
 * Builds H_Address's field list from the same table template as Address, keeping their keys alike.
 */
#include "app/model/H_Address.h"

namespace app {

PF_FIELDS(H_Address, addressFieldTable<H_Address>())

}  // namespace app
