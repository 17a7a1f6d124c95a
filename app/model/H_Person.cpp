#include "app/model/H_Person.h"

PF_FIELDS(H_Person,
          PF_FIELD(memberNo, Text),
          PF_FIELD(memberName, Text))
