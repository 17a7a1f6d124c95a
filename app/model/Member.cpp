#include "app/model/Member.h"

namespace app {

PF_FIELDS(Member,
          PF_FIELD(memberNo, Text),
          PF_FIELD(memberName, Text),
          PF_FIELD(statues, Text),
          PF_FIELD(workStationNo, Text),
          PF_FIELD(nickName, Text),
          PF_FIELD(age, Int64),
          PF_FIELD(gender, UInt64),
          PF_RECORD_FIELD(upline, Person),
          PF_RECORD_FIELD(server, Person),
          PF_FIELD(serverArea, UInt64),
          PF_FIELD(ID, Text),
          PF_FIELD(bankName, Text),
          PF_FIELD(branchBank, Text),
          PF_FIELD(bankAccount, Text),
          PF_RECORD_FIELD(address, Address),
          PF_FIELD(email, Text),
          PF_FIELD(joinDate, Date))

}  // namespace app
