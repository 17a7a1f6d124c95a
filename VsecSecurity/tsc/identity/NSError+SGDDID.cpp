/*
 * Builds errors in one domain and carries them through dynamic values: errorValue wraps an error
 * in an SGDDIDErrorObject, errorFromValue unwraps it, and a null error becomes a nil value.
 */
#include "VsecSecurity/tsc/identity/NSError+SGDDID.h"

namespace vsec::SGDDIDError {

pf::ErrorPtr securityErrorWithCode(std::int64_t code, const std::string& message) {
  return pf::Error::withMessage(kSGDDIDErrorDomain, code, message);
}

// A null `error` still produces an error with `code`, its message empty.
pf::ErrorPtr convertToSecurityError(const pf::ErrorPtr& error, std::int64_t code) {
  return securityErrorWithCode(code, error ? error->localizedDescription() : std::string());
}

pf::Value errorValue(const pf::ErrorPtr& error) {
  if (!error) return pf::Value();
  return pf::Value(std::static_pointer_cast<pf::Object>(std::make_shared<SGDDIDErrorObject>(error)));
}

pf::ErrorPtr errorFromValue(const pf::Value& value) {
  auto object = value.objectAs<SGDDIDErrorObject>();
  return object ? object->error() : nullptr;
}

}  // namespace vsec::SGDDIDError
