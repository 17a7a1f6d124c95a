/*
 * Builds Ewallet's field list from the shared wallet table, with "Person" as its argument.
 */
#include "app/model/Ewallet.h"

namespace app {

PF_FIELDS(Ewallet, ewalletFieldTable<Ewallet>("Person"))

}  // namespace app
