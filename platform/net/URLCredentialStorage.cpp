/*
 * Keeps credentials in one process-wide map from a protection space to its users and an optional
 * default user. Calls that take a space turn it into a key with keyFor() and work on the map under
 * mutex_; look-ups return copies, so no result refers into the map after the lock is released.
 */
#include "platform/net/URLCredentialStorage.h"

#include <algorithm>
#include <cctype>

namespace pf::net {

URLCredentialStorage& URLCredentialStorage::shared() {
  // Never destroyed: a network thread answering a challenge may still read
  // it while the process exits and runs its static destructors.
  static auto* storage = new URLCredentialStorage();
  return *storage;
}

URLCredentialStorage::SpaceKey URLCredentialStorage::keyFor(const ProtectionSpace& space) {
  // Scheme and host compare without case, as they do in URLs.
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  // Method and realm keep their case: "HTTP" on "Example.com" shares an entry with "http" on
  // "example.com", while realms "Staff" and "staff" stay apart.
  return {lower(space.protocol), lower(space.host), space.port, space.authenticationMethod, space.realm};
}

std::map<std::string, URLCredential> URLCredentialStorage::credentialsForProtectionSpace(
    const ProtectionSpace& space) const {
  pf::MutexLock lock(mutex_);
  auto it = spaces_.find(keyFor(space));
  if (it == spaces_.end()) return {};
  return it->second.byUser;
}

void URLCredentialStorage::setCredential(const URLCredential& credential, const ProtectionSpace& space) {
  if (!credential.user || credential.persistence == URLCredentialPersistence::None) return;
  pf::MutexLock lock(mutex_);
  Entry& entry = spaces_[keyFor(space)];
  entry.byUser[*credential.user] = credential;
  // Storing "ann" and then "bob" leaves "ann" as the default; setDefaultCredential() is the call
  // that switches it.
  if (!entry.defaultUser) entry.defaultUser = *credential.user;
}

void URLCredentialStorage::removeCredential(const URLCredential& credential, const ProtectionSpace& space) {
  if (!credential.user) return;
  pf::MutexLock lock(mutex_);
  auto it = spaces_.find(keyFor(space));
  if (it == spaces_.end()) return;
  it->second.byUser.erase(*credential.user);
  // No other user is promoted. The space has no default until one is stored again, even if byUser
  // still holds credentials.
  if (it->second.defaultUser == credential.user) it->second.defaultUser.reset();
  // Drops the emptied entry, so spaces without credentials do not pile up in the map.
  if (it->second.byUser.empty()) spaces_.erase(it);
}

std::optional<URLCredential> URLCredentialStorage::defaultCredentialForProtectionSpace(
    const ProtectionSpace& space) const {
  pf::MutexLock lock(mutex_);
  auto it = spaces_.find(keyFor(space));
  if (it == spaces_.end() || !it->second.defaultUser) return std::nullopt;
  auto found = it->second.byUser.find(*it->second.defaultUser);
  if (found == it->second.byUser.end()) return std::nullopt;
  return found->second;
}

void URLCredentialStorage::setDefaultCredential(const URLCredential& credential, const ProtectionSpace& space) {
  if (!credential.user || credential.persistence == URLCredentialPersistence::None) return;
  pf::MutexLock lock(mutex_);
  Entry& entry = spaces_[keyFor(space)];
  entry.byUser[*credential.user] = credential;
  entry.defaultUser = *credential.user;
}

void URLCredentialStorage::removeAllCredentials() {
  pf::MutexLock lock(mutex_);
  spaces_.clear();
}

}  // namespace pf::net
