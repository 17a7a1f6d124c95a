#include "app/model/Person.h"

PF_FIELDS(Person,
          PF_FIELD(memberNo, Text),
          PF_FIELD(memberName, Text))
