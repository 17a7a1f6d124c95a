/*
 * Builds Person's field table by instantiating the shared template for this class.
 */
#include "app/model/Person.h"

namespace app {

PF_FIELDS(Person, personFieldTable<Person>())

}  // namespace app
