// The keychain's file store: one 0600 file per item in a 0700 folder.
#include "platform/security/Keychain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/security/internal/KeychainFiles.h"

namespace pf {

using keychain_files::appendField;
using keychain_files::bytesOf;
using keychain_files::readAll;
using keychain_files::writeAll;

namespace {

constexpr const char* kGenericPasswordClass = "genp";

Mutex gStandardMutex;
std::unique_ptr<Keychain>& gStandard PF_GUARDED_BY(gStandardMutex) = *new std::unique_ptr<Keychain>();

}  // namespace

Keychain& Keychain::standard() {
  pf::MutexLock lock(gStandardMutex);
  if (!gStandard) {
    gStandard = std::make_unique<Keychain>(
        FileManager::joinPath(sandbox::libraryDirectory(), "Keychains"));
  }
  return *gStandard;
}

void Keychain::resetStandard() {
  pf::MutexLock lock(gStandardMutex);
  gStandard.reset();
}

Keychain::Keychain(std::string directory) : directory_(std::move(directory)) {}

OSStatus Keychain::prepareDirectory() const {
  if (directory_.empty()) return errSecIO;
  if (::mkdir(directory_.c_str(), 0700) != 0 && errno != EEXIST) {
    if (errno != ENOENT || !FileManager::createDirectory(directory_, true) ||
        ::chmod(directory_.c_str(), 0700) != 0) {
      pf::log("Keychain: cannot create " + directory_);
      return errSecIO;
    }
  }
  struct stat st {};
  // A folder that is a link, or not ours, could hand the secrets to someone
  // else: refuse it.
  if (::lstat(directory_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    pf::log("Keychain: " + directory_ + " is not a private folder");
    return errSecIO;
  }
  if ((st.st_mode & 0777) != 0700 && ::chmod(directory_.c_str(), 0700) != 0) return errSecIO;
  return errSecSuccess;
}

std::string Keychain::itemPath(const std::string& service, const std::string& account) const {
  Data name;
  appendField(name, bytesOf(kGenericPasswordClass));
  appendField(name, bytesOf(service));
  appendField(name, bytesOf(account));
  const auto digest = crypto::sha1(name.data(), name.size());
  static const char* hex = "0123456789abcdef";
  std::string file = std::string(kGenericPasswordClass) + "-";
  for (std::uint8_t b : digest) {
    file += hex[b >> 4];
    file += hex[b & 15];
  }
  return FileManager::joinPath(directory_, file + ".item");
}

OSStatus Keychain::writeTemporary(const std::string& service, const std::string& account,
                                  const Data& secret, std::string* tmp, int* lockFd) const {
  return writeItemTemporary(Value::dictionary({{"class", kGenericPasswordClass},
                                               {"svce", Value(bytesOf(service))},
                                               {"acct", Value(bytesOf(account))},
                                               {"v_Data", Value(secret)}}),
                            tmp, lockFd);
}

namespace {

// The keychain's temporaries: ".item-" and the six characters mkostemp()
// picks, and the name an item being set aside passes through (the file
// manager's temporary names). Nothing else in the folder is ever taken for
// one.
bool isItemTemporaryName(const std::string& name) {
  if (KeptFiles::isAtomicWriteTemporaryName(name)) return true;
  constexpr std::string_view kPrefix = ".item-";
  if (name.size() != kPrefix.size() + 6 || name.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  for (std::size_t i = kPrefix.size(); i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

}  // namespace

void Keychain::openFolder() const {
  if (opened_) return;
  struct stat st {};
  // Only in the keychain's own private folder (prepareDirectory's rule), and
  // once it exists.
  if (::lstat(directory_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  opened_ = true;
  // A writer killed before its link or rename left a copy of a secret.
  KeptFiles::removeAbandonedTemporaries(directory_, isItemTemporaryName);
}

OSStatus Keychain::writeItemTemporary(const Value& item, std::string* tmp, int* lockFd) const {
  ErrorPtr error;
  const Data bytes = PropertyList::write(item, PlistFormat::Binary, &error);
  if (error) return errSecIO;
  std::string pattern = FileManager::joinPath(directory_, ".item-XXXXXX");
  // Locked until the caller closes it, so that no cleaner takes it for one
  // a killed writer left.
  int fd = KeptFiles::createWriterTemporary(&pattern);  // mode 0600
  if (fd < 0) return errSecIO;
  const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
  if (!ok) {
    ::unlink(pattern.c_str());
    ::close(fd);
    return errSecIO;
  }
  *tmp = pattern;
  *lockFd = fd;
  return errSecSuccess;
}

OSStatus Keychain::addGenericPassword(const std::string& service, const std::string& account,
                                      const Data& secret) {
  if (service.empty() && account.empty()) return errSecParam;
  pf::MutexLock lock(mutex_);
  if (OSStatus s = prepareDirectory(); s != errSecSuccess) return s;
  openFolder();
  std::string tmp;
  int fd = -1;
  if (OSStatus s = writeTemporary(service, account, secret, &tmp, &fd); s != errSecSuccess) return s;
  // link() never replaces: of two processes adding one item, one wins.
  const std::string path = itemPath(service, account);
  KeptFiles::beforeRenameForTesting(tmp, path);
  const int rc = ::link(tmp.c_str(), path.c_str());
  const int err = errno;
  ::unlink(tmp.c_str());
  ::close(fd);
  if (rc == 0) return errSecSuccess;
  return err == EEXIST ? errSecDuplicateItem : errSecIO;
}

Keychain::ReadItem Keychain::readItemFile(const std::string& path) const {
  ReadItem out;
  int err = 0;
  auto bytes = readAll(path, &err, &out.identity);
  if (!bytes) {
    if (err == ENOENT) {
      out.status = errSecItemNotFound;
    } else {
      // It may hold a secret that is still good: never replaced or removed
      // in this run.
      KeptFiles::holdForRun(path, std::strerror(err));
      out.status = errSecIO;
    }
    return out;
  }
  ErrorPtr error;
  out.item = PropertyList::read(*bytes, &error);
  if (error || !out.item.isDictionary()) {
    out.item = Value();
    out.status = errSecDecode;
    return out;
  }
  out.status = errSecSuccess;
  return out;
}

OSStatus Keychain::findGenericPassword(const std::string& service, const std::string& account,
                                       Data* secret) const {
  if (service.empty() && account.empty()) return errSecParam;
  pf::MutexLock lock(mutex_);
  openFolder();
  const ReadItem read = readItemFile(itemPath(service, account));
  if (read.status != errSecSuccess) return read.status;
  const Value& item = read.item;
  if (item.get("class").stringValue() != kGenericPasswordClass ||
      !item.get("v_Data").isData() || !item.get("svce").isData() || !item.get("acct").isData()) {
    return errSecDecode;
  }
  // Another item whose name digest matched is not this one.
  if (item.get("svce").data() != bytesOf(service) || item.get("acct").data() != bytesOf(account)) {
    return errSecItemNotFound;
  }
  if (secret) *secret = item.get("v_Data").data();
  return errSecSuccess;
}

OSStatus Keychain::updateGenericPassword(const std::string& service, const std::string& account,
                                         const Data& secret) {
  if (service.empty() && account.empty()) return errSecParam;
  pf::MutexLock lock(mutex_);
  const std::string path = itemPath(service, account);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? errSecItemNotFound : errSecIO;
  if (OSStatus s = prepareDirectory(); s != errSecSuccess) return s;
  openFolder();
  if (KeptFiles::isHeldForRun(path)) return errSecIO;
  // What is replaced is read first: a file that cannot be read stays as it
  // is, one that cannot be parsed is set aside before the new one lands.
  // When another process replaced it meanwhile, what it wrote is read again.
  for (int attempt = 0;; ++attempt) {
    const ReadItem current = readItemFile(path);
    if (current.status == errSecIO) return errSecIO;
    if (current.status != errSecDecode) break;
    const KeptFiles::SetAsideResult aside =
        KeptFiles::setAsideCorruptFile(path, current.identity, "Keychain: undecodable item");
    if (aside == KeptFiles::SetAsideResult::SetAside) break;
    if (aside == KeptFiles::SetAsideResult::Held) return errSecIO;
    if (attempt == KeptFiles::kReadAgainLimit) {
      KeptFiles::holdForRun(path, "it cannot be decoded and keeps being replaced while it is set aside");
      return errSecIO;
    }
  }
  std::string tmp;
  int fd = -1;
  if (OSStatus s = writeTemporary(service, account, secret, &tmp, &fd); s != errSecSuccess) return s;
  KeptFiles::beforeRenameForTesting(tmp, path);
  const int rc = ::rename(tmp.c_str(), path.c_str());
  if (rc != 0) ::unlink(tmp.c_str());
  ::close(fd);
  return rc == 0 ? errSecSuccess : errSecIO;
}

OSStatus Keychain::deleteItemFile(const std::string& path) const {
  // A file this run could not read is left as it is.
  if (KeptFiles::isHeldForRun(path)) return errSecIO;
  // No copy of the secret outlives the item: a copy set aside goes with it.
  const std::string aside = path + KeptFiles::kCorruptSuffix;
  const bool asideRemoved = ::unlink(aside.c_str()) == 0;
  if (::unlink(path.c_str()) == 0) return errSecSuccess;
  if (errno != ENOENT) return errSecIO;
  return asideRemoved ? errSecSuccess : errSecItemNotFound;
}

OSStatus Keychain::deleteGenericPassword(const std::string& service, const std::string& account) {
  if (service.empty() && account.empty()) return errSecParam;
  pf::MutexLock lock(mutex_);
  openFolder();
  return deleteItemFile(itemPath(service, account));
}

}  // namespace pf
