/*
 * Defines the stored person's fields and copies them into an H_Person, whose field names become
 * the dictionary's keys.
 */
#include "app/model/PersonM.h"

#include "app/model/H_Person.h"
#include "app/model/NSObject+Wrapper.h"

namespace app {

APP_ENTITY_FIELDS(PersonM, PERSONM_ATTRIBUTES)

pf::Value PersonM::dictionaryWithValuesForKeysForHtmlObj() const {
  H_Person person;
  person.memberNo = memberNO();
  person.memberName = memberName();
  return Wrapper::toDictionary(person);
}

}  // namespace app
