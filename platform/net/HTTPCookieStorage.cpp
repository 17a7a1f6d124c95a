/*
 * Reads and changes the cookies held in a libcurl share by opening a short-lived easy handle on it
 * and exchanging them as Netscape-format text lines. Reads parse each line into an HTTPCookie;
 * writes format an HTTPCookie as a line and hand it to libcurl. This code keeps no cookies of its
 * own, so a call sees what the share holds at that moment. One process-wide mutex is taken before
 * a handle is opened.
 */
#include "platform/net/HTTPCookieStorage.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <algorithm>
#include <cctype>
#include "platform/foundation/Mutex.h"
#include "platform/net/internal/Transfer.h"

namespace pf::net {
namespace {

constexpr const char* kHttpOnlyPrefix = "#HttpOnly_";

// An easy handle on the shared cookie store, only to read or change it.
struct StoreHandle {
  CURL* easy = curl_easy_init();
  StoreHandle() {
    curl_easy_setopt(easy, CURLOPT_SHARE, static_cast<CURLSH*>(internal::cookieShareHandle()));
    // Setting this option switches on the handle's cookie engine, which the cookie list calls
    // below depend on.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  }
  ~StoreHandle() { curl_easy_cleanup(easy); }
  StoreHandle(const StoreHandle&) = delete;
  StoreHandle& operator=(const StoreHandle&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    curl_slist* list = nullptr;
    // libcurl hands over a list that the caller must free, so the lines are copied out first. On
    // failure the list stays null, which the free call accepts, and the result is empty.
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
      for (curl_slist* item = list; item; item = item->next) out.emplace_back(item->data);
    }
    curl_slist_free_all(list);
    return out;
  }
  void add(const std::string& line) { curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str()); }
  // "ALL" is a libcurl command rather than a cookie line: it erases every cookie the handle's
  // store holds, here the shared one.
  void clear() { curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL"); }
};

// Changes are read-modify-write of the whole store; the lock guards no data
// in memory (only orders those changes).
Mutex& storeMutex() {
  static Mutex m;
  return m;
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Splits at tabs into domain, subdomain flag, path, secure flag, expiry, name and value. A line
// with fewer than seven fields answers false and leaves the cookie untouched; an empty value still
// counts, since the text after the last tab is always pushed.
bool parseLine(const std::string& line, HTTPCookie& cookie) {
  std::vector<std::string> f;
  std::string::size_type start = 0;
  while (true) {
    auto tab = line.find('\t', start);
    f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  if (f.size() < 7) return false;
  std::string domain = f[0];
  if (domain.rfind(kHttpOnlyPrefix, 0) == 0) {
    cookie.httpOnly = true;
    domain = domain.substr(std::string(kHttpOnlyPrefix).size());
  }
  if (!domain.empty() && domain[0] == '.') domain = domain.substr(1);
  cookie.domain = domain;
  cookie.includesSubdomains = f[1] == "TRUE";
  cookie.path = f[2];
  cookie.secure = f[3] == "TRUE";
  cookie.expires = std::strtoll(f[4].c_str(), nullptr, 10);
  cookie.name = f[5];
  cookie.value = f[6];
  return true;
}

// The reverse of parseLine: the HttpOnly mark goes before the dot because parseLine strips them in
// that order.
std::string lineOf(const HTTPCookie& c) {
  std::string domain = (c.httpOnly ? std::string(kHttpOnlyPrefix) : std::string()) +
                       (c.includesSubdomains ? "." : "") + c.domain;
  return domain + "\t" + (c.includesSubdomains ? "TRUE" : "FALSE") + "\t" + c.path + "\t" +
         (c.secure ? "TRUE" : "FALSE") + "\t" + std::to_string(c.expires) + "\t" + c.name + "\t" + c.value;
}

// Value, flags and expiry are left out, so deleteCookie also removes a cookie whose value has
// changed since the caller read it.
bool sameCookie(const HTTPCookie& a, const HTTPCookie& b) {
  return a.domain == b.domain && a.path == b.path && a.name == b.name;
}

std::vector<HTTPCookie> readAll(const StoreHandle& store) {
  std::vector<HTTPCookie> out;
  for (const std::string& line : store.lines()) {
    HTTPCookie cookie;
    if (parseLine(line, cookie)) out.push_back(cookie);
  }
  return out;
}

}  // namespace

Value HTTPCookie::properties() const {
  Value p = Value::dictionary({{"Domain", domain}, {"Path", path}, {"Name", name}, {"Value", value},
                               {"Secure", secure}, {"HttpOnly", httpOnly}});
  if (expires != 0) p.set("Expires", Date{static_cast<double>(expires)});
  return p;
}

HTTPCookieStorage& HTTPCookieStorage::sharedHTTPCookieStorage() {
  // Not deleted anywhere, so the reference stays valid until the process ends.
  static HTTPCookieStorage* storage = new HTTPCookieStorage();
  return *storage;
}

std::vector<HTTPCookie> HTTPCookieStorage::cookies() const {
  pf::MutexLock lock(storeMutex());
  StoreHandle store;
  return readAll(store);
}

std::vector<HTTPCookie> HTTPCookieStorage::cookiesForURL(const URL& url) const {
  const std::string host = lowercase(url.host());
  std::string path = url.path().empty() ? "/" : url.path();
  const bool https = url.scheme() == "https";
  std::vector<HTTPCookie> out;
  for (const HTTPCookie& c : cookies()) {
    const std::string domain = lowercase(c.domain);
    const bool hostMatches =
        host == domain || (c.includesSubdomains && host.size() > domain.size() &&
                           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
                           host[host.size() - domain.size() - 1] == '.');
    if (!hostMatches || path.rfind(c.path, 0) != 0 || (c.secure && !https)) continue;
    out.push_back(c);
  }
  return out;
}

void HTTPCookieStorage::setCookie(const HTTPCookie& cookie) {
  pf::MutexLock lock(storeMutex());
  StoreHandle store;
  store.add(lineOf(cookie));
}

void HTTPCookieStorage::deleteCookie(const HTTPCookie& cookie) {
  // Deleting empties the store and adds back the cookies that stay, so the lock must span all
  // steps: a setCookie between the read and the clear would be lost.
  pf::MutexLock lock(storeMutex());
  StoreHandle store;
  std::vector<HTTPCookie> all = readAll(store);
  store.clear();
  for (const HTTPCookie& c : all) {
    if (!sameCookie(c, cookie)) store.add(lineOf(c));
  }
}

}  // namespace pf::net
