/*
 * Marks a file as excluded from backup by the means that fits the running system version, and
 * turns a URL's query into a dictionary. The two public functions share no state and do not call
 * each other. The first checks that the file exists, then lets compareVersions choose between the
 * file manager's call and a raw extended attribute; the second runs split twice, over pairs and
 * then within each pair.
 */
#include "auth/NSURL+Common.h"

#include <sys/xattr.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Device.h"

namespace auth {

namespace Common {

namespace {

// The number of the dotted component at `pos`, moving past it and its dot.
long versionComponent(const std::string& text, std::size_t& pos) {
  long n = 0;
  for (; pos < text.size() && text[pos] != '.'; ++pos) {
    // Characters other than digits are passed over without ending the component, so "1b2" reads as
    // 12.
    if (std::isdigit(static_cast<unsigned char>(text[pos]))) n = n * 10 + (text[pos] - '0');
  }
  if (pos < text.size()) ++pos;
  return n;
}

// Numeric comparison of dotted version texts ("5.0.1" > "5.0"): -1, 0 or 1.
int compareVersions(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  // Runs until both texts are used up. A spent text yields 0, so "5.1" equals "5.1.0", and
  // components compare as numbers, so "5.10" is above "5.9".
  while (i < a.size() || j < b.size()) {
    long x = versionComponent(a, i);
    long y = versionComponent(b, j);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    // With no separator left, the count is huge and substr clamps it to the end. The result
    // therefore has at least one piece, even for "".
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

bool addSkipBackupAttributeToItemAtURL(const pf::URL& url) {
  const std::string path = url.path();
  if (!pf::FileManager::fileExists(path)) return false;
  const std::string& version = pf::Device::current().systemVersion();
  if (compareVersions(version, "5.1") >= 0) {
    pf::ErrorPtr error;
    bool ok = pf::FileManager::setExcludedFromBackup(path, true, &error);
    if (!ok) {
      pf::log("addSkipBackupAttributeToItemAtURL: " + pf::FileManager::lastPathComponent(path) +
              ", error: " + (error ? error->description() : std::string("(null)")));
    }
    return ok;
  }
  if (compareVersions(version, "5.0") > 0) {
    // Systems between 5.0 and 5.1 read the older backup attribute.
    const char one = 1;
    // Flags of 0 create the attribute or replace an existing one, so marking a file twice also
    // succeeds.
    return ::setxattr(path.c_str(), "user.com.apple.MobileBackup", &one, 1, 0) == 0;
  }
  return false;
}

pf::Value queryParams(const pf::URL& url) {
  pf::Value params = pf::Value::dictionary();
  if (!url.query()) return params;
  for (const std::string& piece : split(*url.query(), '&')) {
    std::vector<std::string> parts = split(piece, '=');
    // "a=" splits into "a" and "", so it is stored with an empty text.
    if (parts.size() >= 2) params.set(parts[0], pf::Value(parts[1]));
  }
  return params;
}

}  // namespace Common

}  // namespace auth
