// MemberM — the member who signed in as a dealer. At most one is stored: every
// sign-in replaces it.
#pragma once

#include <memory>

#include "app/coredata/StoreEntity.h"
#include "app/model/ModelEntity.h"

namespace app {

#define MEMBERM_ATTRIBUTES(X)                  \
  X(activeStatues, ActiveStatues, Text)        \
  X(address, Address, Text)                    \
  X(age, Age, Number)                          \
  X(bankAccount, BankAccount, Text)            \
  X(bankName, BankName, Text)                  \
  X(birthday, Birthday, Text)                  \
  X(branchBank, BranchBank, Text)              \
  X(city, City, Text)                          \
  X(district, District, Text)                  \
  X(email, Email, Text)                        \
  X(gender, Gender, Number)                    \
  X(honorRank, HonorRank, Text)                \
  X(honorRankName, HonorRankName, Text)        \
  X(identifyNo, IdentifyNo, Text)              \
  X(joinDate, JoinDate, Number)                \
  X(memberno, Memberno, Text)                  \
  X(mobilePhone, MobilePhone, Text)            \
  X(name, Name, Text)                          \
  X(nickName, NickName, Text)                  \
  X(postCode, PostCode, Text)                  \
  X(province, Province, Text)                  \
  X(rank, Rank, Number)                        \
  X(rankName, RankName, Text)                  \
  X(serverArea, ServerArea, Number)            \
  X(serverId, ServerId, Text)                  \
  X(serverName, ServerName, Text)              \
  X(telephone, Telephone, Text)                \
  X(uplineId, UplineId, Text)                  \
  X(uplineName, UplineName, Text)              \
  X(workStationNo, WorkStationNo, Text)

class MemberM : public StoreEntity<MemberM> {
  PF_CLASS(MemberM, StoreEntity<MemberM>)

 public:
  MEMBERM_ATTRIBUTES(APP_ENTITY_ATTRIBUTE_ACCESSORS)

  // Fills the member from the sign-in reply, attribute by attribute:
  // `birthday` is always "" and `gender` always 1, whatever the reply holds;
  // every other attribute takes the reply's value of the same name, except
  // that a missing value, JSON null or the text "NULL" leaves it unchanged.
  MemberM& initWithAttributes(const pf::Value& attributes);

  // Deletes every member of the calling thread's context and saves it
  // through to the store file, waiting.
  static void deleteAllDataFromDB();
  // The first member of the calling thread's context, or null.
  static std::shared_ptr<MemberM> fetchLoginUserInfo();
  // The sign-in's replacement in one save of the calling thread's context:
  // the stored members are deleted and a new one filled from the reply, so a
  // failed save keeps the old member. Returns the new member.
  static std::shared_ptr<MemberM> replaceLoginUserInfo(const pf::Value& reply);
};

}  // namespace app
