/*
 * Instantiates the shared member field table with kind Date, where H_Member passes Number.
 */
#include "app/model/Member.h"

namespace app {

PF_FIELDS(Member, memberFieldTable<Member>(pf::rt::FieldKind::Date, "Person", "Address"))

}  // namespace app
