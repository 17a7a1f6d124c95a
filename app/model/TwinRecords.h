// The record classes that come in twins: a class of the data model and the
// page shape of the same thing, with the same fields under the same JSON keys
// (Person and H_Person, Address and H_Address, Ewallet and H_Ewallet, Member
// and H_Member). Each twin pair declares its members once here and builds its
// field table from one list here.
//
// The twins stay two runtime classes under their own names, each with
// BaseModel as its runtime superclass and the fields as its own: the members
// sit in a C++ base that is no runtime class (its constructor is protected,
// so nothing is ever made of it alone), and each twin names itself with
// PF_CLASS(Twin, BaseModel) and its table with
// PF_FIELDS(Twin, xxxFieldTable<Twin>(...)). A field of a twin reads and
// writes only objects of that twin, never of the other one. A record field
// names the record class of its own side ("Person" or "H_Person"), which is
// what its type code says.
//
// EwalletDeal and H_EwalletDeal, Product and H_Product are no such twins:
// their field kinds, order or fields differ, so each keeps its own table.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "app/model/BaseModel.h"
#include "platform/runtime/Runtime.h"

namespace app {

namespace twin_records {

// A Value field declared as a record of the class named at run time.
template <class Self, auto Member>
pf::rt::FieldInfo recordField(const char* name, const char* recordClass) {
  return pf::rt::detail::makeField<Self, Member>(name, pf::rt::FieldKind::Record, recordClass);
}

}  // namespace twin_records

// ---- Person, H_Person ----

class PersonFields : public BaseModel {
 public:
  pf::Value memberNo;
  pf::Value memberName;

 protected:
  PersonFields() = default;
};

template <class Self>
std::vector<pf::rt::FieldInfo> personFieldTable() {
  using PfSelf = Self;
  return {PF_FIELD(memberNo, Text), PF_FIELD(memberName, Text)};
}

// ---- Address, H_Address ----

class AddressFields : public BaseModel {
 public:
  pf::Value addressId;
  pf::Value contractPerson;
  pf::Value province;
  pf::Value city;
  pf::Value district;
  pf::Value address;
  pf::Value postCode;
  pf::Value mobilephone;
  pf::Value telephone;
  bool isDefault = false;

 protected:
  AddressFields() = default;
};

template <class Self>
std::vector<pf::rt::FieldInfo> addressFieldTable() {
  using PfSelf = Self;
  return {PF_FIELD(addressId, Text),   PF_FIELD(contractPerson, Text), PF_FIELD(province, Text),
          PF_FIELD(city, Text),        PF_FIELD(district, Text),       PF_FIELD(address, Text),
          PF_FIELD(postCode, Text),    PF_FIELD(mobilephone, Text),    PF_FIELD(telephone, Text),
          PF_FIELD(isDefault, Bool)};
}

// ---- Ewallet, H_Ewallet ----

class EwalletFields : public BaseModel {
 public:
  pf::Value eWalletId;
  std::uint64_t eWalletType = 0;
  std::uint64_t eWalletStatus = 0;
  float amount = 0;
  float paymentAmount = 0;
  float minTransferAmount = 0;
  float minWithDrawAmount = 0;
  pf::Value transferPerson;  // a record of the twin's person class
  float chargeFee = 0;

 protected:
  EwalletFields() = default;
};

// `personClass`: "Person" or "H_Person".
template <class Self>
std::vector<pf::rt::FieldInfo> ewalletFieldTable(const char* personClass) {
  using PfSelf = Self;
  return {PF_FIELD(eWalletId, Text),
          PF_FIELD(eWalletType, UInt64),
          PF_FIELD(eWalletStatus, UInt64),
          PF_FIELD(amount, Float),
          PF_FIELD(paymentAmount, Float),
          PF_FIELD(minTransferAmount, Float),
          PF_FIELD(minWithDrawAmount, Float),
          twin_records::recordField<PfSelf, &PfSelf::transferPerson>("transferPerson", personClass),
          PF_FIELD(chargeFee, Float)};
}

// ---- Member, H_Member ----
//
// The two sides differ only where the data model says so: Member holds
// `statues` as text and `joinDate` as a date, H_Member an int32 and a number.

template <class Statues>
class MemberFields : public BaseModel {
  static_assert(std::is_same_v<Statues, pf::Value> || std::is_same_v<Statues, std::int32_t>);

 public:
  pf::Value memberNo;
  pf::Value memberName;
  Statues statues{};
  pf::Value workStationNo;
  pf::Value nickName;
  std::int64_t age = 0;
  std::uint64_t gender = 0;
  pf::Value upline;  // a record of the twin's person class
  pf::Value server;  // a record of the twin's person class
  std::uint64_t serverArea = 0;
  pf::Value ID;
  pf::Value bankName;
  pf::Value branchBank;
  pf::Value bankAccount;
  pf::Value address;  // a record of the twin's address class
  pf::Value email;
  pf::Value joinDate;

 protected:
  MemberFields() = default;
};

// `joinDateKind`: Date or Number; `personClass` and `addressClass` name the
// records of the same side.
template <class Self>
std::vector<pf::rt::FieldInfo> memberFieldTable(pf::rt::FieldKind joinDateKind,
                                                const char* personClass,
                                                const char* addressClass) {
  using PfSelf = Self;
  auto statues = [] {
    if constexpr (std::is_same_v<decltype(PfSelf::statues), pf::Value>) {
      return PF_FIELD(statues, Text);
    } else {
      return PF_FIELD(statues, Int32);
    }
  };
  return {PF_FIELD(memberNo, Text),
          PF_FIELD(memberName, Text),
          statues(),
          PF_FIELD(workStationNo, Text),
          PF_FIELD(nickName, Text),
          PF_FIELD(age, Int64),
          PF_FIELD(gender, UInt64),
          twin_records::recordField<PfSelf, &PfSelf::upline>("upline", personClass),
          twin_records::recordField<PfSelf, &PfSelf::server>("server", personClass),
          PF_FIELD(serverArea, UInt64),
          PF_FIELD(ID, Text),
          PF_FIELD(bankName, Text),
          PF_FIELD(branchBank, Text),
          PF_FIELD(bankAccount, Text),
          twin_records::recordField<PfSelf, &PfSelf::address>("address", addressClass),
          PF_FIELD(email, Text),
          pf::rt::detail::makeField<PfSelf, &PfSelf::joinDate>("joinDate", joinDateKind)};
}

}  // namespace app
