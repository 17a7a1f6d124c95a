#include "app/model/H_Person.h"

namespace app {

PF_FIELDS(H_Person,
          PF_FIELD(memberNo, Text),
          PF_FIELD(memberName, Text))

}  // namespace app
