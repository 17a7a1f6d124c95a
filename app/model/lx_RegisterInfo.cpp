/*
 * Holds one registration form shared by all threads. The form is written in a single replacement
 * and dropped by emptying the shared slot; both happen under the class lock. Between these calls
 * the fields are read and set one at a time through the generated accessors, which take the same
 * lock.
 */
#include "app/model/lx_RegisterInfo.h"

namespace app {

LX_FIELDS(lx_RegisterInfo, LX_REGISTERINFO_FIELDS)
LX_DEFINE_INSTANCE_OPS(lx_RegisterInfo)

void lx_RegisterInfo::releaseRegisterInfo() {
  // Declared before the lock so that it is destroyed after the unlock: if this was the last
  // reference, the old form is freed outside the lock. Callers still holding the instance keep it
  // alive.
  std::shared_ptr<lx_RegisterInfo> dropped;
  pf::MutexLock lock(classLock());
  dropped.swap(sharedSlot());
}

void lx_RegisterInfo::setRegisterInfo(
    const pf::Value& name, const pf::Value& nickName, const pf::Value& sex,
    const pf::Value& relativeNo, const pf::Value& relativeName, const pf::Value& serviceareaNo,
    const pf::Value& serviceAreaName, const pf::Value& installType, const pf::Value& idCard,
    const pf::Value& bankType, const pf::Value& bankAccount, const pf::Value& phone,
    const pf::Value& tel, const pf::Value& city, const pf::Value& address,
    const pf::Value& zipCode, const pf::Value& picker_province_key,
    const pf::Value& picker_city_key, const pf::Value& picker_zone_key,
    const pf::Value& serviceId, const pf::Value& serviceName) {
  // Filled without the lock, since the copying of containers touches only local data.
  State form;
  form.name = lx::detached(name);
  form.nickName = lx::detached(nickName);
  form.sex = lx::detached(sex);
  form.relativeNo = lx::detached(relativeNo);
  form.relativeName = lx::detached(relativeName);
  form.serviceareaNo = lx::detached(serviceareaNo);
  form.serviceareaName = lx::detached(serviceAreaName);
  form.installType = lx::detached(installType);
  form.idCard = lx::detached(idCard);
  form.bankType = lx::detached(bankType);
  form.bankAccount = lx::detached(bankAccount);
  form.phone = lx::detached(phone);
  form.tel = lx::detached(tel);
  form.city = lx::detached(city);
  form.address = lx::detached(address);
  form.zipCode = lx::detached(zipCode);
  form.picker_province_key = lx::detached(picker_province_key);
  form.picker_city_key = lx::detached(picker_city_key);
  form.picker_zone_key = lx::detached(picker_zone_key);
  form.serviceId = lx::detached(serviceId);
  form.serviceName = lx::detached(serviceName);
  // getInstance takes the class lock itself, so it runs before the lock is taken here.
  auto shared = getInstance();
  pf::MutexLock lock(classLock());
  // The whole State is replaced, so a field added to the list but not assigned above would become
  // unset on every call.
  shared->state_ = std::move(form);
}

}  // namespace app
