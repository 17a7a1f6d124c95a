/*
 * Instantiates the shared member field table with kind Number, where Member passes Date.
 */
#include "app/model/H_Member.h"

namespace app {

PF_FIELDS(H_Member, memberFieldTable<H_Member>(pf::rt::FieldKind::Number, "H_Person", "H_Address"))

}  // namespace app
