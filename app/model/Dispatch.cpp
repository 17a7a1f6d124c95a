#include "app/model/Dispatch.h"

PF_FIELDS(Dispatch,
          PF_FIELD(dispatchId, Text),
          PF_FIELD(dispatchArray, Array))
