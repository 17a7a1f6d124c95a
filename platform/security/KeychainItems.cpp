// The keychain's listing of generic passwords and its key items, on the same
// file store as the passwords (Keychain.cpp): one 0600 file per item, named by
// a digest of the item's identity.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/PropertyList.h"
#include "platform/security/Keychain.h"
#include "platform/security/internal/KeychainFiles.h"

namespace pf {

using keychain_files::appendField;
using keychain_files::bytesOf;

namespace {

constexpr const char* kGenericPasswordPrefix = "genp-";
constexpr const char* kKeyClass = "keys";
constexpr const char* kItemSuffix = ".item";

std::string textOf(const Data& d) { return std::string(d.begin(), d.end()); }

// The file of a key item: "keys-" + SHA-1 of its identity.
std::string keyPath(const std::string& directory, const std::string& keyType,
                    const std::string& keyClass, const Data& tag) {
  // The identity covers type, class and tag but not the key's bytes, so two keys that differ only
  // in their data share one file; addKey's duplicate check rests on that. SHA-1 gives 20 bytes, so
  // a name is 5 + 40 + 5 = 50 characters.
  Data name;
  appendField(name, bytesOf(kKeyClass));
  appendField(name, bytesOf(keyType));
  appendField(name, bytesOf(keyClass));
  appendField(name, tag);
  const auto digest = crypto::sha1(name.data(), name.size());
  static const char* hex = "0123456789abcdef";
  std::string file = std::string(kKeyClass) + "-";
  for (std::uint8_t b : digest) {
    // High half first, so the byte 0x3a becomes "3a".
    file += hex[b >> 4];
    file += hex[b & 15];
  }
  return FileManager::joinPath(directory, file + ".item");
}

// The file name holds only a digest, so the stored fields are compared with the identity asked
// for. The isData() tests run before data() is read, and v_Data is tested too because findKey
// copies it with no check of its own.
bool keyItemMatches(const Value& item, const std::string& keyType, const std::string& keyClass,
                    const Data& tag) {
  return item.get("class").stringValue() == kKeyClass && item.get("type").isData() &&
         item.get("kcls").isData() && item.get("atag").isData() && item.get("v_Data").isData() &&
         item.get("type").data() == bytesOf(keyType) &&
         item.get("kcls").data() == bytesOf(keyClass) && item.get("atag").data() == tag;
}

}  // namespace

OSStatus Keychain::genericPasswords(const std::string& service,
                                    std::vector<GenericPasswordAttributes>* items) const {
  // Cleared before anything can fail, so the caller's old entries never outlast an error return.
  items->clear();
  pf::MutexLock lock(mutex_);
  openFolder();
  DIR* dir = ::opendir(directory_.c_str());
  // A folder that does not exist holds no items, so it reads as not found; any other failure to
  // open it is an I/O error.
  if (!dir) return errno == ENOENT ? errSecItemNotFound : errSecIO;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Item files only: not a copy set aside, not a temporary.
    if (name.rfind(kGenericPasswordPrefix, 0) == 0 && name.ends_with(kItemSuffix)) names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    const ReadItem read = readItemFile(FileManager::joinPath(directory_, name));
    const Value& item = read.item;
    // The read's status is not consulted: a file that yields no dictionary with both fields is
    // passed over, so one bad item does not hide the rest.
    if (!item.isDictionary() || !item.get("svce").isData() || !item.get("acct").isData()) continue;
    GenericPasswordAttributes attributes{textOf(item.get("svce").data()),
                                         textOf(item.get("acct").data())};
    // An empty service lists the passwords of every service.
    if (!service.empty() && attributes.service != service) continue;
    items->push_back(std::move(attributes));
  }
  return items->empty() ? errSecItemNotFound : errSecSuccess;
}

OSStatus Keychain::addKey(const std::string& keyType, const std::string& keyClass,
                          const Data& tag, const Data& keyData) {
  if (tag.empty()) return errSecParam;
  pf::MutexLock lock(mutex_);
  if (OSStatus s = prepareDirectory(); s != errSecSuccess) return s;
  openFolder();
  Value item = Value::dictionary({{"class", kKeyClass},
                                  {"type", Value(bytesOf(keyType))},
                                  {"kcls", Value(bytesOf(keyClass))},
                                  {"atag", Value(tag)},
                                  {"v_Data", Value(keyData)}});
  std::string tmp;
  int fd = -1;
  // The item is written under a temporary name first, so a failed write leaves nothing at the
  // key's own path.
  if (OSStatus s = writeItemTemporary(item, &tmp, &fd); s != errSecSuccess) return s;
  const std::string path = keyPath(directory_, keyType, keyClass, tag);
  KeptFiles::beforeRenameForTesting(tmp, path);
  // link() fails with EEXIST where the path is taken, so testing for a duplicate and adding the
  // key are one step, even against another process. A rename() would replace the stored key.
  const int rc = ::link(tmp.c_str(), path.c_str());
  // Saved at once, since unlink() and close() may change errno before it is judged.
  const int err = errno;
  ::unlink(tmp.c_str());
  ::close(fd);
  if (rc == 0) return errSecSuccess;
  return err == EEXIST ? errSecDuplicateItem : errSecIO;
}

OSStatus Keychain::findKey(const std::string& keyType, const std::string& keyClass,
                           const Data& tag, Data* keyData) const {
  if (tag.empty()) return errSecParam;
  pf::MutexLock lock(mutex_);
  openFolder();
  const ReadItem read = readItemFile(keyPath(directory_, keyType, keyClass, tag));
  if (read.status != errSecSuccess) return read.status;
  if (!keyItemMatches(read.item, keyType, keyClass, tag)) return errSecItemNotFound;
  // A null keyData asks only whether the key exists; on failure the caller's buffer is left as it
  // was.
  if (keyData) *keyData = read.item.get("v_Data").data();
  return errSecSuccess;
}

OSStatus Keychain::deleteKey(const std::string& keyType, const std::string& keyClass,
                             const Data& tag) {
  if (tag.empty()) return errSecParam;
  pf::MutexLock lock(mutex_);
  openFolder();
  // The three values must equal those given to addKey byte for byte, as any difference hashes to
  // another path.
  return deleteItemFile(keyPath(directory_, keyType, keyClass, tag));
}

}  // namespace pf
