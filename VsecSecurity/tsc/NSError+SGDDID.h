// The device-id module's errors: domain "com.vsec.sdk.security", the message
// under the localized-description key.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"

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

}  // namespace SGDDIDError
}  // namespace vsec
