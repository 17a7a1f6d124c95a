/*
 * Expands the field list and instance operations that the header declares.
 */
#include "app/model/lx_DealerOrStation.h"

namespace app {

LX_FIELDS(lx_DealerOrStation, LX_DEALERORSTATION_FIELDS)
LX_DEFINE_INSTANCE_OPS(lx_DealerOrStation)

}  // namespace app
