// pf::net::HTTPCookieStorage — the process's shared cookie store (the
// platform's shared cookie storage): the cookies every URL load receives and
// sends, read, added and deleted. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

namespace pf::net {

struct HTTPCookie {
  std::string domain;  // without a leading "."
  bool includesSubdomains = false;
  std::string path = "/";
  bool secure = false;
  bool httpOnly = false;
  std::int64_t expires = 0;  // seconds since 1970; 0 for a session cookie
  std::string name;
  std::string value;

  bool operator==(const HTTPCookie&) const = default;
  // The cookie's properties (Domain, Path, Name, Value, Secure, HttpOnly,
  // Expires when set) as a dictionary, for archiving.
  Value properties() const;
};

class HTTPCookieStorage {
 public:
  static HTTPCookieStorage& sharedHTTPCookieStorage();

  std::vector<HTTPCookie> cookies() const;
  // The cookies a request to `url` would carry (domain, path and secure rule).
  std::vector<HTTPCookie> cookiesForURL(const URL& url) const;
  // Adds or replaces (same domain, path and name).
  void setCookie(const HTTPCookie& cookie);
  void deleteCookie(const HTTPCookie& cookie);

 private:
  HTTPCookieStorage() = default;
};

}  // namespace pf::net
