// pf::Keychain — the platform's keychain: small secrets kept apart from the
// app's documents and settings.
//
// Items are generic passwords named by (service, account). Each item is one
// file of mode 0600 in a folder of mode 0700, home()/Library/Keychains by
// default: never under Documents, never in the user defaults. The file's
// name is a digest of the item's class, service and account, so no outside
// text ever becomes part of a path; the file holds those three again and is
// checked against them on every read.
//
// Operations answer a status code like the platform's: errSecSuccess, or
// errSecItemNotFound / errSecDuplicateItem / errSecParam (an empty service
// and account) / errSecIO (the folder or a file could not be used) /
// errSecDecode (an item file that cannot be read back). Adding an item that
// exists fails, also when another process added it first; an update or a
// delete of an item that does not exist fails. Secrets are never logged.
//
// An item file that exists but cannot be read is left as it is for the
// rest of the run (errSecIO for every change of it, logged once). One that
// cannot be decoded is set aside as "<file>.corrupt" before an update
// writes the new item in its place; deleting the item deletes that copy
// too. The first use of a folder removes the temporaries of writers that
// were killed before they finished: no copy of a secret outlives its item.
//
// Thread-safe; several processes may share one folder.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace pf {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecIO = -36;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecDecode = -26275;

// Key item attributes, as the platform names them.
inline constexpr const char* kSecAttrKeyTypeRSA = "42";
inline constexpr const char* kSecAttrKeyClassPublic = "0";
inline constexpr const char* kSecAttrKeyClassPrivate = "1";

class Keychain {
 public:
  // The app's keychain: home()/Library/Keychains.
  static Keychain& standard();
  // Forgets the standard instance (tests change BRENOXA_HOME).
  static void resetStandard();

  // A keychain kept in `directory` (created with mode 0700 when first used).
  explicit Keychain(std::string directory);
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;

  const std::string& directory() const { return directory_; }

  OSStatus addGenericPassword(const std::string& service, const std::string& account,
                              const Data& secret);
  // The item's secret into `secret` (may be null: only whether it exists).
  OSStatus findGenericPassword(const std::string& service, const std::string& account,
                               Data* secret) const;
  OSStatus updateGenericPassword(const std::string& service, const std::string& account,
                                 const Data& secret);
  OSStatus deleteGenericPassword(const std::string& service, const std::string& account);

  // The (service, account) of every generic password, or of those of one
  // service when `service` is not empty; in no particular order.
  // errSecItemNotFound when there is none.
  struct GenericPasswordAttributes {
    std::string service;
    std::string account;
  };
  OSStatus genericPasswords(const std::string& service,
                            std::vector<GenericPasswordAttributes>* items) const;

  // Key items: a key's bytes named by its type, its class and an application
  // tag (e.g. an RSA public key under the tag its owner chose). Same status
  // codes as the passwords; an empty tag is errSecParam.
  OSStatus addKey(const std::string& keyType, const std::string& keyClass, const Data& tag,
                  const Data& keyData);
  OSStatus findKey(const std::string& keyType, const std::string& keyClass, const Data& tag,
                   Data* keyData) const;
  OSStatus deleteKey(const std::string& keyType, const std::string& keyClass, const Data& tag);

 private:
  struct ReadItem {
    OSStatus status = errSecIO;
    Value item;  // the item's property list, when read and decoded
    KeptFiles::FileIdentity identity;  // the file read, when it was
  };

  OSStatus prepareDirectory() const;
  // Once per instance, on its first use of the folder (once it exists as
  // the private folder it must be): removes the temporaries a killed
  // writer left in the folder.
  void openFolder() const PF_REQUIRES(mutex_);
  std::string itemPath(const std::string& service, const std::string& account) const;
  // Writes the item to a new temporary file of the folder: its path in
  // `tmp`, and in `lockFd` a descriptor that keeps it marked as being
  // written until the caller closes it (after linking or renaming it).
  OSStatus writeTemporary(const std::string& service, const std::string& account,
                          const Data& secret, std::string* tmp, int* lockFd) const;
  OSStatus writeItemTemporary(const Value& item, std::string* tmp, int* lockFd) const;
  // Reads and decodes an item file: errSecItemNotFound when there is none,
  // errSecDecode when it does not decode, errSecIO when it cannot be read
  // (the file is then held for the run: never replaced or removed).
  ReadItem readItemFile(const std::string& path) const;
  // Removes an item file and the copy of it set aside, if any.
  OSStatus deleteItemFile(const std::string& path) const;

  std::string directory_;
  // Orders this process's writers; other processes are ordered by the file
  // system (link for add, rename for update). Guards no data in memory.
  mutable Mutex mutex_;
  mutable bool opened_ PF_GUARDED_BY(mutex_) = false;
};

}  // namespace pf
