// Member — the member of a server order reply, held by the pending-order singletons;
// also the signed-in member of an order document (number and name).
// Its members and field table are shared with its twin H_Member
// (TwinRecords.h).
#pragma once

#include "app/model/TwinRecords.h"

namespace app {

class Member : public MemberFields<pf::Value> {
  PF_CLASS(Member, BaseModel)
};

}  // namespace app
