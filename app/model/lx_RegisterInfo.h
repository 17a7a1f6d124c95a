// lx_RegisterInfo — the member-registration form that the purchase screens
// hand over, kept until the screens clear their cache.
#pragma once

#include <memory>
#include <mutex>

#include "app/model/lx_SharedInstance.h"

namespace app {

#define LX_REGISTERINFO_FIELDS(X)                                  \
  X(name, Name, Text, "")                                          \
  X(nickName, NickName, Text, "")                                  \
  X(sex, Sex, Text, "")                                            \
  X(relativeNo, RelativeNo, Text, "")                              \
  X(relativeName, RelativeName, Text, "")                          \
  X(serviceareaNo, ServiceareaNo, Text, "")                        \
  X(serviceareaName, ServiceareaName, Text, "")                    \
  X(installType, InstallType, Text, "")                            \
  X(idCard, IdCard, Text, "")                                      \
  X(bankType, BankType, Text, "")                                  \
  X(bankAccount, BankAccount, Text, "")                            \
  X(phone, Phone, Text, "")                                        \
  X(tel, Tel, Text, "")                                            \
  X(city, City, Text, "")                                          \
  X(address, Address, Text, "")                                    \
  X(zipCode, ZipCode, Text, "")                                    \
  X(picker_province_key, Picker_province_key, Text, "")            \
  X(picker_city_key, Picker_city_key, Text, "")                    \
  X(picker_zone_key, Picker_zone_key, Text, "")                    \
  X(serviceId, ServiceId, Text, "")                                \
  X(serviceName, ServiceName, Text, "")

class lx_RegisterInfo : public pf::Object {
  PF_CLASS(lx_RegisterInfo, pf::Object)

 public:
  LX_DECLARE_INSTANCE_OPS(lx_RegisterInfo)
  // Drops the shared instance: the next getInstance makes one with every
  // field unset.
  static void releaseRegisterInfo();

  // Sets all 21 fields, in field order, of the shared instance (made when
  // there is none), whatever the receiver; one replacement under the class
  // lock, so no reader sees half a form.
  void setRegisterInfo(const pf::Value& name, const pf::Value& nickName, const pf::Value& sex,
                       const pf::Value& relativeNo, const pf::Value& relativeName,
                       const pf::Value& serviceareaNo, const pf::Value& serviceAreaName,
                       const pf::Value& installType, const pf::Value& idCard,
                       const pf::Value& bankType, const pf::Value& bankAccount,
                       const pf::Value& phone, const pf::Value& tel, const pf::Value& city,
                       const pf::Value& address, const pf::Value& zipCode,
                       const pf::Value& picker_province_key, const pf::Value& picker_city_key,
                       const pf::Value& picker_zone_key, const pf::Value& serviceId,
                       const pf::Value& serviceName);

  LX_REGISTERINFO_FIELDS(LX_ACCESSORS)

  LX_SHARED_STATE(lx_RegisterInfo, LX_REGISTERINFO_FIELDS)
};

}  // namespace app
