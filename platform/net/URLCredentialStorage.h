// The credentials a process keeps for HTTP authentication, by protection
// space (scheme, host, port, method, realm). In memory only: nothing is ever
// written to disk or logged, and a "permanent" credential lasts as long as
// the process, like one kept for the session.
//
// A load whose delegate lets it use the storage (the default) answers a
// Basic challenge it was given no credential for with the space's default
// credential, once per load; a credential that the delegate gave with a
// persistence other than None is kept here once the server accepted it.
//
// Thread-safe: any thread may read or change it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "platform/foundation/Mutex.h"
#include "platform/net/Challenge.h"

namespace pf::net {

class URLCredentialStorage {
 public:
  // The process's storage.
  static URLCredentialStorage& shared();

  // The credentials of a space, by user name.
  std::map<std::string, URLCredential> credentialsForProtectionSpace(const ProtectionSpace& space) const;
  // Keeps `credential` (one with a user; persistence None keeps nothing),
  // replacing one of the same user; the first one of a space becomes its
  // default.
  void setCredential(const URLCredential& credential, const ProtectionSpace& space);
  void removeCredential(const URLCredential& credential, const ProtectionSpace& space);
  std::optional<URLCredential> defaultCredentialForProtectionSpace(const ProtectionSpace& space) const;
  // Keeps `credential` and makes it the space's default.
  void setDefaultCredential(const URLCredential& credential, const ProtectionSpace& space);
  // Forgets everything.
  void removeAllCredentials();

 private:
  using SpaceKey = std::tuple<std::string, std::string, int, std::string, std::string>;
  struct Entry {
    std::map<std::string, URLCredential> byUser;
    std::optional<std::string> defaultUser;
  };
  static SpaceKey keyFor(const ProtectionSpace& space);

  mutable pf::Mutex mutex_;
  std::map<SpaceKey, Entry> spaces_ PF_GUARDED_BY(mutex_);
};

}  // namespace pf::net
