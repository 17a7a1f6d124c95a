// pf::Error — a failure as the platform reports it: a domain, an integer code
// and a user-info dictionary (its "NSLocalizedDescription" is the message).
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Value.h"

namespace pf {

class Error;
// Shared, immutable; a null ErrorPtr means "no error".
using ErrorPtr = std::shared_ptr<const Error>;

inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";

class Error {
 public:
  Error(std::string domain, std::int64_t code, Value userInfo = Value());

  static ErrorPtr make(std::string domain, std::int64_t code, Value userInfo = Value());
  // An error whose user info holds only a localized description.
  static ErrorPtr withMessage(std::string domain, std::int64_t code, std::string message);

  const std::string& domain() const { return domain_; }
  std::int64_t code() const { return code_; }
  // Always a dictionary (possibly empty).
  const Value& userInfo() const { return userInfo_; }
  // The user info's "NSLocalizedDescription", else the platform's generic text
  // "The operation couldn’t be completed. (<domain> error <code>.)".
  std::string localizedDescription() const;
  // "Error Domain=<domain> Code=<code> \"<description>\" UserInfo={...}"
  std::string description() const;

 private:
  std::string domain_;
  std::int64_t code_;
  Value userInfo_;
};

}  // namespace pf
