// pf::net::URLRequest — what to send: URL, method, header fields, body,
// cache policy, time-out and cookie handling.
//
// A value type (copy it freely). The header fields are exactly the ones sent:
// the loader adds only "Host" and "Content-Length" (and "Transfer-Encoding:
// chunked" for a body stream of unknown length, "Cookie" when cookies are
// handled and stored ones match, and "Accept-Encoding: gzip, deflate" when the
// request names no codings of its own). Header names are matched without regard to
// case and keep the spelling and order in which they were first set.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Stream.h"
#include "platform/foundation/URL.h"

namespace pf::net {

// Ordered header fields with case-insensitive names. Past a few fields, names
// are found through a hash index of their places in the list (hashed without
// regard to case, so nothing is copied to look a name up), so that a reply of
// thousands of fields is read in time proportional to its size.
class HeaderFields {
 public:
  // The value of `name`, empty when absent.
  std::optional<std::string> get(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Replaces the value (keeping the field's place), or appends the field.
  void set(std::string_view name, std::string value);
  // Appends to an existing value after `separator` ("," is the platform's
  // addValue:), or appends the field.
  void add(std::string_view name, std::string_view value, std::string_view separator = ",");
  void remove(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  bool operator==(const HeaderFields& other) const { return fields_ == other.fields_; }

 private:
  static constexpr std::size_t kIndexedFrom = 16;
  const std::string* find(std::string_view name) const;
  // Where `name` sits in fields_, or fields_.size() when absent.
  std::size_t position(std::string_view name) const;
  // The index slot that holds `name`, or the empty slot where it would go.
  std::size_t slotFor(std::string_view name) const;
  void append(std::string_view name, std::string value);
  void rebuildIndex();

  std::vector<std::pair<std::string, std::string>> fields_;
  // Open addressing over fields_: each slot holds a place in fields_ plus
  // one (0: empty); a power of two in size, at most half full. Kept once
  // there are kIndexedFrom fields, empty before.
  std::vector<std::uint32_t> index_;
};

// A source of body bytes read once, front to back, on the loading thread: a
// stream that fails to open or whose read answers -1 fails the load with
// -1021. The load closes the stream when it ends.
using BodyStream = pf::InputStream;

enum class CachePolicy {
  UseProtocolCachePolicy = 0,
  ReloadIgnoringLocalCacheData = 1,
  ReturnCacheDataElseLoad = 2,
  ReturnCacheDataDontLoad = 3,
  ReloadIgnoringLocalAndRemoteCacheData = 4,
};

class URLRequest {
 public:
  using Seconds = std::chrono::duration<double>;
  static constexpr Seconds kDefaultTimeout{60.0};

  URLRequest() = default;
  explicit URLRequest(URL url, CachePolicy cachePolicy = CachePolicy::UseProtocolCachePolicy,
                      Seconds timeout = kDefaultTimeout)
      : url_(std::move(url)), cachePolicy_(cachePolicy), timeout_(timeout) {}
  // Empty URL when `text` does not parse.
  static URLRequest withString(std::string_view text);

  const std::optional<URL>& url() const { return url_; }
  void setURL(std::optional<URL> url) { url_ = std::move(url); }
  // "GET" unless set.
  const std::string& httpMethod() const { return method_; }
  void setHTTPMethod(std::string method) { method_ = std::move(method); }
  HeaderFields& headers() { return headers_; }
  const HeaderFields& headers() const { return headers_; }
  std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const { return headers_.get(name); }
  void setValue(std::string value, std::string_view name) { headers_.set(name, std::move(value)); }
  void addValue(std::string_view value, std::string_view name) { headers_.add(name, value); }

  // The body bytes; setting a body drops a body stream and the other way round.
  const std::optional<std::string>& httpBody() const { return body_; }
  void setHTTPBody(std::optional<std::string> body);
  const std::shared_ptr<BodyStream>& httpBodyStream() const { return bodyStream_; }
  void setHTTPBodyStream(std::shared_ptr<BodyStream> stream);

  CachePolicy cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(CachePolicy p) { cachePolicy_ = p; }
  // Idle time-out: the load fails with -1001 when no bytes move for this long
  // (on pf::Clock, so a virtual clock drives it).
  Seconds timeoutInterval() const { return timeout_; }
  void setTimeoutInterval(Seconds t) { timeout_ = t; }
  bool HTTPShouldHandleCookies() const { return handleCookies_; }
  void setHTTPShouldHandleCookies(bool on) { handleCookies_ = on; }
  // Kept for the callers that set them; the loader has no cellular link,
  // pipelining or service classes to apply them to.
  bool allowsCellularAccess() const { return allowsCellular_; }
  void setAllowsCellularAccess(bool on) { allowsCellular_ = on; }
  bool HTTPShouldUsePipelining() const { return pipelining_; }
  void setHTTPShouldUsePipelining(bool on) { pipelining_ = on; }
  std::uint64_t networkServiceType() const { return serviceType_; }
  void setNetworkServiceType(std::uint64_t type) { serviceType_ = type; }

 private:
  std::optional<URL> url_;
  std::string method_ = "GET";
  HeaderFields headers_;
  std::optional<std::string> body_;
  std::shared_ptr<BodyStream> bodyStream_;
  CachePolicy cachePolicy_ = CachePolicy::UseProtocolCachePolicy;
  Seconds timeout_ = kDefaultTimeout;
  bool handleCookies_ = true;
  bool allowsCellular_ = true;
  bool pipelining_ = false;
  std::uint64_t serviceType_ = 0;
};

// The setting that names the app's own credential header fields (an array
// of names; in the environment, one text of comma-separated names): like
// Authorization, Cookie and Proxy-Authorization, they are dropped from a
// request that a redirect sends to another origin.
inline constexpr const char* kURLCredentialHeaderFieldsSetting = "URLCredentialHeaderFields";

}  // namespace pf::net
