/*
 * Keeps the process-wide registry of URL schemes and its in-process implementation. A URL is cut
 * down to its lower-case scheme, looked up in a map under the registry's mutex, and its handler is
 * queued on the main queue. One mutex guards the choice of registry, another the map of each
 * in-process registry.
 */
#include "platform/uikit/URLSchemeRegistry.h"

#include <cctype>

#include "platform/foundation/Dispatch.h"

namespace pf {
namespace {

Mutex gRegistryMutex;
// The pointer lives on the heap and is never freed, so calls made while static objects are being
// destroyed still find it.
std::shared_ptr<URLSchemeRegistry>& gRegistry PF_GUARDED_BY(gRegistryMutex) = *new std::shared_ptr<URLSchemeRegistry>();

std::string lowerScheme(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::shared_ptr<URLSchemeRegistry> URLSchemeRegistry::current() {
  pf::MutexLock lock(gRegistryMutex);
  if (!gRegistry) gRegistry = std::make_shared<InProcessURLSchemeRegistry>();
  return gRegistry;
}

void URLSchemeRegistry::install(std::shared_ptr<URLSchemeRegistry> registry) {
  pf::MutexLock lock(gRegistryMutex);
  gRegistry = std::move(registry);
}

bool URLSchemeRegistry::isValidScheme(const std::string& scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

std::string URLSchemeRegistry::schemeOf(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return {};
  std::string scheme = url.substr(0, colon);
  return isValidScheme(scheme) ? lowerScheme(scheme) : std::string();
}

bool InProcessURLSchemeRegistry::registerScheme(const std::string& scheme,
                                                const std::string& bundleId, Handler handler) {
  if (!isValidScheme(scheme) || !handler) return false;
  pf::MutexLock lock(mutex_);
  // The map's keys are always lower case, which the lookups rely on.
  schemes_[lowerScheme(scheme)] = Entry{bundleId, std::make_shared<Handler>(std::move(handler))};
  return true;
}

void InProcessURLSchemeRegistry::unregisterScheme(const std::string& scheme) {
  pf::MutexLock lock(mutex_);
  schemes_.erase(lowerScheme(scheme));
}

bool InProcessURLSchemeRegistry::canOpenScheme(const std::string& scheme) const {
  pf::MutexLock lock(mutex_);
  return schemes_.count(lowerScheme(scheme)) != 0;
}

std::string InProcessURLSchemeRegistry::ownerOfScheme(const std::string& scheme) const {
  pf::MutexLock lock(mutex_);
  auto it = schemes_.find(lowerScheme(scheme));
  return it == schemes_.end() ? std::string() : it->second.bundleId;
}

bool InProcessURLSchemeRegistry::open(const std::string& url, const std::string& sourceApp) {
  std::string scheme = schemeOf(url);
  if (scheme.empty()) return false;
  std::shared_ptr<Handler> handler;
  {
    pf::MutexLock lock(mutex_);
    auto it = schemes_.find(scheme);
    if (it == schemes_.end()) return false;
    // Sharing the handler lets it run without the lock, so it may call the registry itself. A
    // handler already queued still runs after its scheme is replaced or unregistered.
    handler = it->second.handler;
  }
  dispatch::async(dispatch::mainQueue(), [handler, url, sourceApp] { (*handler)(url, sourceApp); });
  return true;
}

}  // namespace pf
