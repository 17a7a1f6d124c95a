// What every request serialiser of this library does: derive a request
// carrying the parameters from a given request, which stays unchanged.
#pragma once

#include <optional>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"

namespace http {

// The domain of the errors made while building requests.
inline constexpr const char* HTRequestSerializerErrorDomain = "com.htnetworking.error.serialization.request";

class HTURLRequestSerialization {
 public:
  virtual ~HTURLRequestSerialization() = default;
  // Empty on failure, with `*error` set when `error` is given.
  virtual std::optional<pf::net::URLRequest> requestBySerializingRequest(const pf::net::URLRequest& request,
                                                                         const pf::Value& parameters,
                                                                         pf::ErrorPtr* error) const = 0;
};

}  // namespace http
