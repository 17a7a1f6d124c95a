/*
 * Saves, reads back and removes one archived object per service name. Nothing is cached here: each
 * call goes to the standard keychain, and load reports a failed lookup and a failed decode alike,
 * as nil.
 */
#include "analytics/YWStatKeyChain.h"

#include "platform/foundation/KeyedArchiver.h"
#include "platform/security/Keychain.h"

namespace analytics {

pf::Value YWStatKeyChain::getKeychainQuery(const std::string& service) {
  return pf::Value::dictionary({{"kSecClass", pf::Value("kSecClassGenericPassword")},
                                {"kSecAttrService", pf::Value(service)},
                                {"kSecAttrAccount", pf::Value(service)},
                                {"kSecAttrAccessible", pf::Value("kSecAttrAccessibleAfterFirstUnlock")}});
}

void YWStatKeyChain::save(const std::string& service, const pf::Value& object) {
  pf::Keychain& keychain = pf::Keychain::standard();
  // The delete goes first because adding a generic password does not overwrite one with the same
  // service and account. Its result is ignored, since on a first save there is nothing to remove.
  keychain.deleteGenericPassword(service, service);
  keychain.addGenericPassword(service, service, pf::KeyedArchiver::archive(object));
}

pf::Value YWStatKeyChain::load(const std::string& service) {
  pf::Data data;
  if (pf::Keychain::standard().findGenericPassword(service, service, &data) != pf::errSecSuccess) {
    return pf::Value();
  }
  pf::ErrorPtr error;
  pf::Value object = pf::KeyedArchiver::unarchive(data, &error);
  if (error) return pf::Value();
  return object;
}

void YWStatKeyChain::deleteItem(const std::string& service) {
  pf::Keychain::standard().deleteGenericPassword(service, service);
}

}  // namespace analytics
