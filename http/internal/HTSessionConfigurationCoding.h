// The coded form of a session configuration, as the session managers write
// it: a dictionary of the settings a configuration carries here.
#pragma once

#include <optional>

#include "platform/foundation/Value.h"
#include "platform/net/URLSession.h"

namespace http::internal {

// The keys written here must match those decodeSessionConfiguration reads. The decoder passes over
// a key it does not find, so a key renamed on one side only would lose its setting without an
// error.
inline pf::Value encodeSessionConfiguration(const pf::net::URLSessionConfiguration& configuration) {
  pf::Value coded = pf::Value::dictionary();
  // Written only when set, so that decoding leaves the identifier of an unnamed configuration
  // alone.
  if (configuration.identifier) coded.set("identifier", *configuration.identifier);
  coded.set("timeoutIntervalForRequest", configuration.timeoutIntervalForRequest.count());
  pf::Value headers = pf::Value::dictionary();
  for (const auto& [name, value] : configuration.HTTPAdditionalHeaders.fields()) headers.set(name, value);
  coded.set("HTTPAdditionalHeaders", headers);
  coded.set("HTTPShouldSetCookies", configuration.HTTPShouldSetCookies);
  return coded;
}

// None when `coded` is no coded configuration.
inline std::optional<pf::net::URLSessionConfiguration> decodeSessionConfiguration(const pf::Value& coded) {
  if (!coded.isDictionary()) return std::nullopt;
  // Starts from the defaults: a key that is missing or holds another type leaves its field as
  // constructed, and even an empty dictionary decodes to a default configuration.
  pf::net::URLSessionConfiguration configuration;
  if (pf::Value identifier = coded.get("identifier"); identifier.isString()) {
    configuration.identifier = identifier.stringValue();
  }
  if (pf::Value timeout = coded.get("timeoutIntervalForRequest"); timeout.isNumber()) {
    // A stored 30 becomes Seconds(30).
    configuration.timeoutIntervalForRequest = pf::net::URLRequest::Seconds(timeout.doubleValue());
  }
  if (auto headers = coded.get("HTTPAdditionalHeaders").dictionaryRef()) {
    for (const auto& [name, value] : *headers) {
      // A header whose value is not text is skipped; the others are still taken.
      if (value.isString()) configuration.HTTPAdditionalHeaders.set(name, value.stringValue());
    }
  }
  if (pf::Value cookies = coded.get("HTTPShouldSetCookies"); cookies.isBool()) {
    configuration.HTTPShouldSetCookies = cookies.boolValue();
  }
  return configuration;
}

}  // namespace http::internal
