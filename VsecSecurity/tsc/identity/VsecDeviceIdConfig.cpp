/*
 * Reads the device-id service's addresses and key-file locations from pf::Settings on each call,
 * keeping no copy of its own. File settings pass through homePath(), so callers get an absolute
 * path or an empty text; servicePublicKey() goes one step further and returns the file's contents.
 */
#include "VsecSecurity/tsc/identity/VsecDeviceIdConfig.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Value.h"

namespace vsec {

namespace {

std::string homePath(const std::string& key) {
  const std::string path = pf::Settings::string(key);
  // Empty stays empty, so an unset path does not turn into the home directory itself.
  if (path.empty() || path[0] == '/') return path;
  return pf::FileManager::joinPath(pf::sandbox::home(), path);
}

}  // namespace

std::string VsecDeviceIdConfig::defaultServiceURL() {
  return "https://" + pf::Settings::string(kServiceHostKey) + "/did";
}

std::vector<std::string> VsecDeviceIdConfig::productionServiceURLs() {
  std::vector<std::string> urls{defaultServiceURL()};
  const pf::Value more = pf::Settings::value(kProductionURLsKey);
  if (more.isArray()) {
    for (std::size_t i = 0; i < more.count(); ++i) {
      if (more.at(i).isString() && !more.at(i).string().empty()) urls.push_back(more.at(i).string());
    }
  } else if (more.isString()) {
    std::string current;
    // The added blank ends the last URL, which would otherwise not be pushed. In "a, b" the comma
    // pushes "a", the blank after it finds nothing collected, and the added one pushes "b".
    for (char c : more.string() + " ") {
      if (c == ' ' || c == ',' || c == '\t' || c == '\n') {
        if (!current.empty()) urls.push_back(current);
        current.clear();
      } else {
        current += c;
      }
    }
  }
  return urls;
}

std::optional<std::string> VsecDeviceIdConfig::servicePublicKey() {
  const std::string path = servicePublicKeyPath();
  if (path.empty()) return std::nullopt;
  std::optional<pf::Data> bytes = pf::FileManager::readFile(path);
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::string VsecDeviceIdConfig::servicePublicKeyPath() { return homePath(kServicePublicKeyPathKey); }
std::string VsecDeviceIdConfig::privateKeyPath() { return homePath(kPrivateKeyPathKey); }
std::string VsecDeviceIdConfig::certificatePath() { return homePath(kCertificatePathKey); }
std::string VsecDeviceIdConfig::privateKeyPassphrase() {
  return pf::Settings::string(kPrivateKeyPassphraseKey);
}

}  // namespace vsec
