/*
 * Decides whether a service reply was accepted by reducing its status to a whole number, and
 * builds the error for a refused one.
 */
#include "auth/NSObject+Common.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "auth/HUEGlobalConf.h"

namespace auth::Common {
namespace {

// The status as a whole number, or nothing when it is not one.
std::optional<std::int64_t> integerStatus(const pf::Value& status) {
  // Turned away before the number tests, so false does not pass as status 0.
  if (status.isBool()) return std::nullopt;
  if (status.isInteger()) {
    if (status.kind() == pf::Value::Kind::UInt64 && status.unsignedLongLongValue() > INT64_MAX) return std::nullopt;
    return status.integerValue();
  }
  if (status.isFloating()) {
    const double d = status.doubleValue();
    // 2.0 passes, 2.5 does not; the bounds lie inside the 64-bit range, which keeps the cast
    // defined.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (status.isString()) {
    const std::string& text = status.string();
    std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    // Refuses empty text and a lone sign. Eighteen digits always fit in 64 bits, so stoll cannot
    // overflow; leading zeros count towards the limit.
    if (i == text.size() || text.size() - i > 18) return std::nullopt;
    for (std::size_t j = i; j < text.size(); ++j) {
      if (text[j] < '0' || text[j] > '9') return std::nullopt;
    }
    return std::stoll(text);
  }
  return std::nullopt;
}

}  // namespace

pf::ErrorPtr handleResponse(const pf::Value& reply) {
  const std::string domain = HUEGlobalConf::sharedInstance().kNetPath_Code_Base();
  if (!reply.isDictionary()) return pf::Error::make(domain, -1);
  if (!reply.has("status")) return nullptr;
  const std::optional<std::int64_t> status = integerStatus(reply.get("status"));
  if (status && *status == 0) return nullptr;
  // An unreadable status and a real -1 share this code; the attached reply tells them apart.
  return pf::Error::make(domain, status.value_or(-1), reply);
}

}  // namespace auth::Common
