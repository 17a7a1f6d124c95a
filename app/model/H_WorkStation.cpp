/*
 * Declares the H_WorkStation fields, binding address and owner to their record classes H_Address
 * and H_Person.
 */
#include "app/model/H_WorkStation.h"

namespace app {

PF_FIELDS(H_WorkStation,
          PF_FIELD(workStationNo, Text),
          PF_FIELD(workStationName, Text),
          PF_FIELD(workStationType, UInt64),
          PF_RECORD_FIELD(address, H_Address),
          PF_RECORD_FIELD(owner, H_Person))

}  // namespace app
