/*
 * Instantiates the shared e-wallet field table for H_Ewallet, passing it the name H_Person.
 */
#include "app/model/H_Ewallet.h"

namespace app {

PF_FIELDS(H_Ewallet, ewalletFieldTable<H_Ewallet>("H_Person"))

}  // namespace app
