/*
 * Lists the dispatch's identifier and its array for the inherited fill by key.
 */
#include "app/model/Dispatch.h"

namespace app {

PF_FIELDS(Dispatch,
          PF_FIELD(dispatchId, Text),
          PF_FIELD(dispatchArray, Array))

}  // namespace app
