// The keychain's file store: one 0600 file per item in a 0700 folder.
#include "platform/security/Keychain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/FileManager.h"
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
                                  const Data& secret, std::string* tmp) const {
  return writeItemTemporary(Value::dictionary({{"class", kGenericPasswordClass},
                                               {"svce", Value(bytesOf(service))},
                                               {"acct", Value(bytesOf(account))},
                                               {"v_Data", Value(secret)}}),
                            tmp);
}

OSStatus Keychain::writeItemTemporary(const Value& item, std::string* tmp) const {
  ErrorPtr error;
  const Data bytes = PropertyList::write(item, PlistFormat::Binary, &error);
  if (error) return errSecIO;
  std::string pattern = FileManager::joinPath(directory_, ".item-XXXXXX");
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return errSecIO;
  const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(pattern.c_str());
    return errSecIO;
  }
  *tmp = pattern;
  return errSecSuccess;
}

OSStatus Keychain::addGenericPassword(const std::string& service, const std::string& account,
                                      const Data& secret) {
  if (service.empty() && account.empty()) return errSecParam;
  pf::MutexLock lock(mutex_);
  if (OSStatus s = prepareDirectory(); s != errSecSuccess) return s;
  std::string tmp;
  if (OSStatus s = writeTemporary(service, account, secret, &tmp); s != errSecSuccess) return s;
  // link() never replaces: of two processes adding one item, one wins.
  const std::string path = itemPath(service, account);
  const int rc = ::link(tmp.c_str(), path.c_str());
  const int err = errno;
  ::unlink(tmp.c_str());
  if (rc == 0) return errSecSuccess;
  return err == EEXIST ? errSecDuplicateItem : errSecIO;
}

OSStatus Keychain::findGenericPassword(const std::string& service, const std::string& account,
                                       Data* secret) const {
  if (service.empty() && account.empty()) return errSecParam;
  pf::MutexLock lock(mutex_);
  int err = 0;
  auto bytes = readAll(itemPath(service, account), &err);
  if (!bytes) return err == ENOENT ? errSecItemNotFound : errSecIO;
  ErrorPtr error;
  Value item = PropertyList::read(*bytes, &error);
  if (error || !item.isDictionary() || item.get("class").stringValue() != kGenericPasswordClass ||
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
  std::string tmp;
  if (OSStatus s = writeTemporary(service, account, secret, &tmp); s != errSecSuccess) return s;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return errSecIO;
  }
  return errSecSuccess;
}

OSStatus Keychain::deleteGenericPassword(const std::string& service, const std::string& account) {
  if (service.empty() && account.empty()) return errSecParam;
  pf::MutexLock lock(mutex_);
  if (::unlink(itemPath(service, account).c_str()) == 0) return errSecSuccess;
  return errno == ENOENT ? errSecItemNotFound : errSecIO;
}

}  // namespace pf
