/*
 * Wraps the platform keychain's generic-password calls and turns their status codes into a bool or
 * optional result plus an optional error object. Text calls are thin layers over the data calls,
 * and each keychain status passes through one helper that sets or clears the caller's error,
 * except that of the deletion before an add. The only state is the accessibility setting, which
 * lives in the SDK runtime behind a mutex.
 */
#include "VsecSecurity/tsc/identity/VOVKeychain.h"

#include <memory>
#include <utility>
#include <vector>

#include "VsecSecurity/runtime/VsecRuntime.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Text.h"
#include "platform/security/Keychain.h"

namespace vsec {

namespace {

// The wrapper's one class-level setting, held by the SDK runtime.
class KeychainSettings {
 public:
  // Hands out a copy made under the lock, so no caller keeps a reference to the guarded field
  // after the mutex is released.
  pf::Value accessibility() PF_EXCLUDES(mutex_) {
    pf::MutexLock lock(mutex_);
    return accessibility_;
  }
  void setAccessibility(pf::Value v) PF_EXCLUDES(mutex_) {
    pf::MutexLock lock(mutex_);
    accessibility_ = std::move(v);
  }

 private:
  pf::Mutex mutex_;
  pf::Value accessibility_ PF_GUARDED_BY(mutex_);
};

std::shared_ptr<KeychainSettings> settings() {
  return VsecRuntime::current().shared<KeychainSettings>(
      [] { return std::make_shared<KeychainSettings>(); });
}

// The result is false in every case, so a caller can record the error and return in one statement.
// A null error pointer means the caller does not want the details.
bool fail(pf::ErrorPtr* error, std::int64_t code) {
  if (error) *error = pf::Error::make(VOVKeychain::kErrorDomain, code);
  return false;
}

// Success clears the caller's error, so an object reused from an earlier failed call does not look
// like a new failure. Other statuses become the error's code unchanged, which lets callers compare
// it with constants such as errSecItemNotFound.
bool answer(pf::ErrorPtr* error, pf::OSStatus status) {
  if (status == pf::errSecSuccess) {
    if (error) *error = nullptr;
    return true;
  }
  return fail(error, status);
}

}  // namespace

pf::Value VOVKeychain::allAccounts() { return allAccounts(nullptr); }

// An empty service selects the items of every service here, whereas the calls for a single item
// refuse an empty service with kErrorBadArguments.
pf::Value VOVKeychain::allAccounts(pf::ErrorPtr* error) { return accountsForService("", error); }

pf::Value VOVKeychain::accountsForService(const std::string& service) {
  return accountsForService(service, nullptr);
}

pf::Value VOVKeychain::accountsForService(const std::string& service, pf::ErrorPtr* error) {
  std::vector<pf::Keychain::GenericPasswordAttributes> items;
  if (!answer(error, pf::Keychain::standard().genericPasswords(service, &items))) return pf::Value();
  pf::Value list = pf::Value::array();
  for (const auto& item : items) {
    list.push(pf::Value::dictionary({{kServiceKey, item.service}, {kAccountKey, item.account}}));
  }
  return list;
}

std::optional<pf::Data> VOVKeychain::passwordDataForService(const std::string& service,
                                                            const std::string& account,
                                                            pf::ErrorPtr* error) {
  if (service.empty() || account.empty()) {
    fail(error, kErrorBadArguments);
    return std::nullopt;
  }
  pf::Data secret;
  if (!answer(error, pf::Keychain::standard().findGenericPassword(service, account, &secret))) {
    return std::nullopt;
  }
  return secret;
}

std::optional<std::string> VOVKeychain::passwordForService(const std::string& service,
                                                           const std::string& account,
                                                           pf::ErrorPtr* error) {
  std::optional<pf::Data> data = passwordDataForService(service, account, error);
  // A secret that is empty or not UTF-8 gives nothing while the error stays clear, because the
  // keychain read itself succeeded. Nothing together with an error therefore means the read failed
  // or was refused.
  if (!data || data->empty()) return std::nullopt;
  std::string text(data->begin(), data->end());
  if (!pf::text::isValidUtf8(text)) return std::nullopt;
  return text;
}

bool VOVKeychain::deletePasswordForService(const std::string& service, const std::string& account,
                                           pf::ErrorPtr* error) {
  if (service.empty() || account.empty()) return fail(error, kErrorBadArguments);
  return answer(error, pf::Keychain::standard().deleteGenericPassword(service, account));
}

bool VOVKeychain::setPasswordData(const pf::Data& password, const std::string& service,
                                  const std::string& account, pf::ErrorPtr* error) {
  if (service.empty() || account.empty()) return fail(error, kErrorBadArguments);
  pf::Keychain& keychain = pf::Keychain::standard();
  // The status is dropped because a first write has no item to delete, which the keychain reports
  // as a failure. The add alone decides the answer.
  keychain.deleteGenericPassword(service, account);
  return answer(error, keychain.addGenericPassword(service, account, password));
}

bool VOVKeychain::setPassword(const std::string& password, const std::string& service,
                              const std::string& account, pf::ErrorPtr* error) {
  return setPasswordData(pf::Data(password.begin(), password.end()), service, account, error);
}

pf::Value VOVKeychain::accessibilityType() { return settings()->accessibility(); }

void VOVKeychain::setAccessibilityType(const pf::Value& type) { settings()->setAccessibility(type); }

}  // namespace vsec
