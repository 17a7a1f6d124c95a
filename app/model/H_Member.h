// H_Member — a member as the pages see it (of the data model). Unlike Member it holds
// `statues` as an int32 and `joinDate` as a number.
// Its members and field table are shared with its twin Member
// (TwinRecords.h).
#pragma once

#include "app/model/TwinRecords.h"

namespace app {

class H_Member : public MemberFields<std::int32_t> {
  PF_CLASS(H_Member, BaseModel)
};

}  // namespace app
