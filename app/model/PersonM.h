// PersonM — a person (payer, consumer or creator) of a stored order.
#pragma once

#include "app/coredata/StoreEntity.h"
#include "app/model/ModelEntity.h"

namespace app {

#define PERSONM_ATTRIBUTES(X)       \
  X(memberNO, MemberNO, Text)       \
  X(memberName, MemberName, Text)

class PersonM : public StoreEntity<PersonM> {
  PF_CLASS(PersonM, StoreEntity<PersonM>)

 public:
  PERSONM_ATTRIBUTES(APP_ENTITY_ATTRIBUTE_ACCESSORS)

  // The person as an H_Person dictionary ("memberNo" from `memberNO`,
  // "memberName").
  pf::Value dictionaryWithValuesForKeysForHtmlObj() const;
};

}  // namespace app
