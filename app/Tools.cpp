/*
 * Keeps the pages' values in one record behind a single lock; the setters and getters reach it
 * through store and load, which take a pointer to member to choose the field. Login info is
 * reduced and encoded again before it is stored, and the shipment type is converted when read. The
 * envelope and price helpers touch none of this state.
 */
#include "app/Tools.h"

#include <cmath>
#include <mutex>

#include "app/model/LoginInfo.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/NSString+XSX.h"
#include "app/model/PriceText.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/NoDestructor.h"

namespace app {

namespace {

struct SignedInState {
  pf::Mutex mutex;
  pf::Value loginInfo PF_GUARDED_BY(mutex);
  pf::Value loginUser PF_GUARDED_BY(mutex);
  pf::Value purchaseType PF_GUARDED_BY(mutex);
  pf::Value shipmentType PF_GUARDED_BY(mutex);
  pf::Value appModel PF_GUARDED_BY(mutex);
};

SignedInState& state() {
  // Built on first use and never destroyed, so a page call still running while the process exits
  // finds a live lock.
  static pf::NoDestructor<SignedInState> s;
  return *s;
}

void store(pf::Value SignedInState::*field, const pf::Value& value) {
  auto& s = state();
  pf::MutexLock lock(s.mutex);
  s.*field = value;
}

pf::Value load(pf::Value SignedInState::*field) {
  auto& s = state();
  pf::MutexLock lock(s.mutex);
  // The returned copy is made before the lock is released.
  return s.*field;
}

}  // namespace

void Tools::setLoginInfo(const std::string& json) {
  pf::Value parsed = XSX::stringToDictionaryJson(json);
  LoginInfo info;
  info.token = parsed.get("token");
  info.userId = parsed.get("userId");
  info.userType = parsed.get("userType");
  // Going through LoginInfo drops every other key of the page's JSON. Parsing and encoding are
  // finished before store takes the lock.
  store(&SignedInState::loginInfo, pf::Value(XSX::dictToJsonString(Wrapper::toDictionary(info))));
}

pf::Value Tools::getLoginInfo() { return load(&SignedInState::loginInfo); }

void Tools::setLoginUser(const pf::Value& user) { store(&SignedInState::loginUser, user); }
pf::Value Tools::getLoginUser() { return load(&SignedInState::loginUser); }

void Tools::setPurchaseType(const pf::Value& type) { store(&SignedInState::purchaseType, type); }
pf::Value Tools::getPurchaseType() { return load(&SignedInState::purchaseType); }

void Tools::setShipmentType(const pf::Value& type) { store(&SignedInState::shipmentType, type); }
pf::Value Tools::getShipmentType() {
  return pf::Value(load(&SignedInState::shipmentType).integerValue());
}

void Tools::setAppModel(const pf::Value& model) { store(&SignedInState::appModel, model); }
pf::Value Tools::getAppModel() { return load(&SignedInState::appModel); }

// {"resCode": 0, "resData": [1]} gives [1]; with "resCode": 5 the result is nil and the payload is
// dropped.
pf::Value Tools::convertJasonFromInterFace(const std::string& reply) {
  pf::Value envelope = pf::JSONSerialization::read(reply);
  if (!envelope.isDictionary()) return pf::Value();
  if (envelope.get("resCode").integerValue() != 0) return pf::Value();
  return envelope.get("resData");
}

std::string Tools::formatCGFloat(double value) { return priceText(value); }

}  // namespace app
