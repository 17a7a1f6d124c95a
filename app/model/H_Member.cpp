#include "app/model/H_Member.h"

namespace app {

PF_FIELDS(H_Member,
          PF_FIELD(memberNo, Text),
          PF_FIELD(memberName, Text),
          PF_FIELD(statues, Int32),
          PF_FIELD(workStationNo, Text),
          PF_FIELD(nickName, Text),
          PF_FIELD(age, Int64),
          PF_FIELD(gender, UInt64),
          PF_RECORD_FIELD(upline, H_Person),
          PF_RECORD_FIELD(server, H_Person),
          PF_FIELD(serverArea, UInt64),
          PF_FIELD(ID, Text),
          PF_FIELD(bankName, Text),
          PF_FIELD(branchBank, Text),
          PF_FIELD(bankAccount, Text),
          PF_RECORD_FIELD(address, H_Address),
          PF_FIELD(email, Text),
          PF_FIELD(joinDate, Number))

}  // namespace app
