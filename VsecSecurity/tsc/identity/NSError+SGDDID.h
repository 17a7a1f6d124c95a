// The device-id module's errors: domain "com.vsec.sdk.security", the message
// under the localized-description key.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace vsec {

inline constexpr const char* kSGDDIDErrorDomain = "com.vsec.sdk.security";
// A request failed (transport or an error answer of the service).
inline constexpr std::int64_t kSGDDIDErrorRequestFailed = 100;
// State or input.
inline constexpr std::int64_t kSGDDIDErrorState = 101;

namespace SGDDIDError {

pf::ErrorPtr securityErrorWithCode(std::int64_t code, const std::string& message);
// An error of the module's domain with `code` and `error`'s message.
pf::ErrorPtr convertToSecurityError(const pf::ErrorPtr& error, std::int64_t code);

// An error as a dynamic value (the "error" of a notification's user info),
// and back (null when the value holds none).
pf::Value errorValue(const pf::ErrorPtr& error);
pf::ErrorPtr errorFromValue(const pf::Value& value);

}  // namespace SGDDIDError

// The object behind errorValue().
class SGDDIDErrorObject : public pf::Object {
 public:
  explicit SGDDIDErrorObject(pf::ErrorPtr error) : error_(std::move(error)) {}
  const pf::ErrorPtr& error() const { return error_; }
  std::string className() const override { return "NSError"; }
  std::string description() const override { return error_ ? error_->description() : std::string(); }

 private:
  pf::ErrorPtr error_;
};
}  // namespace vsec
