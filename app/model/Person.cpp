#include "app/model/Person.h"

namespace app {

PF_FIELDS(Person,
          PF_FIELD(memberNo, Text),
          PF_FIELD(memberName, Text))

}  // namespace app
