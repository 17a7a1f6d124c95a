/*
 * Instantiates the shared person field table for H_Person, with no extra arguments.
 */
#include "app/model/H_Person.h"

namespace app {

PF_FIELDS(H_Person, personFieldTable<H_Person>())

}  // namespace app
