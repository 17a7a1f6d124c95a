/*
 * Turns URLs into comparable origins, ties file URLs to the bundle's resource directory, and
 * judges cross-origin requests and replies by their headers. preflightAllows() takes the names
 * unsafeHeaderNames() collected and rests on corsAllows() and isSimpleMethod(), so a preflight
 * passes only if status, origin, method and header names all pass. Header names are lower-cased on
 * both sides before they are compared, while origins and methods are compared exactly as given.
 * The one piece of shared state is the app server's URL source, which is set and copied under its
 * mutex.
 */
#include "platform/webview/WebOrigin.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Text.h"

namespace pf::webview_internal {

namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
  // above 127 can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The trimmed items of a comma-separated header value.
std::vector<std::string> listItems(const std::optional<std::string>& value) {
  std::vector<std::string> out;
  if (!value) return out;
  std::size_t start = 0;
  // `<=` lets the last item end the loop by itself. For "a,,b" the items start at 0, 2 and 3; the
  // empty one is dropped, and start = 5 exceeds the size 4.
  while (start <= value->size()) {
    std::size_t end = value->find(',', start);
    if (end == std::string::npos) end = value->size();
    std::string item = text::trim(std::string_view(*value).substr(start, end - start));
    if (!item.empty()) out.push_back(std::move(item));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> realPath(const std::string& path) {
  // A NUL inside the path would end c_str() early, and a shorter path than the one given would be
  // resolved.
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  char buffer[PATH_MAX];
  // realpath fails for a path that does not exist, so callers get nullopt for a missing file too.
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

struct AppServerSource {
  Mutex mutex;
  std::function<std::string()> source PF_GUARDED_BY(mutex);
};

// Kept for the life of the process: the web thread may ask it at exit.
AppServerSource& appServerSource() {
  static AppServerSource* s = new AppServerSource();
  return *s;
}

}  // namespace

void setAppServerURLSource(std::function<std::string()> source) {
  auto& s = appServerSource();
  MutexLock lock(s.mutex);
  s.source = std::move(source);
}

std::optional<Origin> appServerOrigin() {
  std::function<std::string()> source;
  {
    auto& s = appServerSource();
    MutexLock lock(s.mutex);
    // Copied under the lock and called after it is released, so a slow source, or one that sets a
    // new source, does not run with the mutex held.
    source = s.source;
  }
  if (!source) return std::nullopt;
  Origin origin = Origin::of(source());
  if (origin.opaque) return std::nullopt;
  return origin;
}

Origin Origin::of(const URL& url) {
  Origin origin;
  const std::string scheme = url.scheme();
  // Returns the default value, which is opaque, for other schemes and for a URL without a host.
  if ((scheme != "http" && scheme != "https") || url.host().empty()) return origin;
  origin.opaque = false;
  origin.scheme = scheme;
  origin.host = lowered(url.host());
  origin.port = url.effectivePort();
  return origin;
}

Origin Origin::of(const std::string& url) {
  auto parsed = URL::parse(url);
  return parsed ? of(*parsed) : Origin();
}

std::string Origin::serialization() const {
  if (opaque) return "null";
  std::string out = scheme + "://";
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const int defaultPort = scheme == "https" ? 443 : 80;
  if (port != defaultPort) out += ":" + std::to_string(port);
  return out;
}

bool Origin::sameAs(const Origin& other) const {
  // Without the opaque tests two default origins would match, since their empty names and port -1
  // are equal.
  return !opaque && !other.opaque && scheme == other.scheme && host == other.host && port == other.port;
}

std::optional<std::string> bundleFile(const URL& url) {
  if (!url.isFileURL()) return std::nullopt;
  if (!url.host().empty() && lowered(url.host()) != "localhost") return std::nullopt;
  // Both paths are resolved before they are compared, so links and ".." in either cannot make the
  // prefix test below misjudge where the file lies.
  auto root = realPath(Bundle::main().resourcePath());
  auto file = realPath(url.path());
  if (!root || !file) return std::nullopt;
  if (*file == *root) return file;
  // The closing slash keeps a root "/app/res" from matching "/app/resources/x". A root of "/"
  // already ends in one; a second would match no resolved path.
  const std::string prefix = *root == "/" ? "/" : *root + "/";
  if (file->compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return file;
}

bool isForbiddenRequestHeader(const std::string& name) {
  static const char* const kForbidden[] = {
      "accept-charset", "accept-encoding", "access-control-request-headers", "access-control-request-method",
      "connection",     "content-length",  "cookie",                        "cookie2",
      "date",           "dnt",             "expect",                        "host",
      "keep-alive",     "origin",          "referer",                       "te",
      "trailer",        "transfer-encoding", "upgrade",                     "via"};
  const std::string n = lowered(name);
  if (text::startsWith(n, "proxy-") || text::startsWith(n, "sec-")) return true;
  return std::find(std::begin(kForbidden), std::end(kForbidden), n) != std::end(kForbidden);
}

bool isSimpleMethod(const std::string& method) { return method == "GET" || method == "HEAD" || method == "POST"; }

std::vector<std::string> unsafeHeaderNames(const net::HeaderFields& headers) {
  std::vector<std::string> out;
  for (const auto& [name, value] : headers.fields()) {
    const std::string n = lowered(name);
    if (n == "accept" || n == "accept-language" || n == "content-language") continue;
    if (n == "content-type") {
      // Only the part before ";" counts: "Text/Plain; charset=utf-8" becomes "text/plain" and
      // needs no preflight. Without a ";" the whole value is taken.
      std::string essence = lowered(text::trim(value.substr(0, value.find(';'))));
      if (essence == "application/x-www-form-urlencoded" || essence == "multipart/form-data" ||
          essence == "text/plain") {
        continue;
      }
    }
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool corsAllows(const net::URLResponse& response, const std::string& origin) {
  auto allowed = response.valueForHTTPHeaderField("Access-Control-Allow-Origin");
  if (!allowed) return false;
  const std::string value = text::trim(*allowed);
  // The value is compared whole, so one that lists several origins matches none of them.
  return value == "*" || value == origin;
}

bool preflightAllows(const net::URLResponse& response, const std::string& origin, const std::string& method,
                     const std::vector<std::string>& unsafeNames) {
  if (response.statusCode() < 200 || response.statusCode() > 299) return false;
  if (!corsAllows(response, origin)) return false;
  if (!isSimpleMethod(method)) {
    auto methods = listItems(response.valueForHTTPHeaderField("Access-Control-Allow-Methods"));
    if (std::find(methods.begin(), methods.end(), "*") == methods.end() &&
        std::find(methods.begin(), methods.end(), method) == methods.end()) {
      return false;
    }
  }
  std::vector<std::string> names;
  for (const auto& n : listItems(response.valueForHTTPHeaderField("Access-Control-Allow-Headers"))) {
    // Lower-cased because unsafeNames already is; otherwise "X-Token" in the reply would not match
    // "x-token".
    names.push_back(lowered(n));
  }
  if (std::find(names.begin(), names.end(), "*") != names.end()) return true;
  for (const auto& n : unsafeNames) {
    if (std::find(names.begin(), names.end(), n) == names.end()) return false;
  }
  return true;
}

bool isExposedResponseHeader(const net::URLResponse& response, const std::string& name) {
  static const char* const kSafelisted[] = {"cache-control", "content-language", "content-length", "content-type",
                                            "expires",       "last-modified",    "pragma"};
  const std::string n = lowered(name);
  if (std::find(std::begin(kSafelisted), std::end(kSafelisted), n) != std::end(kSafelisted)) return true;
  for (const auto& exposed : listItems(response.valueForHTTPHeaderField("Access-Control-Expose-Headers"))) {
    if (lowered(exposed) == n || exposed == "*") return true;
  }
  return false;
}

}  // namespace pf::webview_internal
