/*
 * Holds the facts an app asks about its device and makes the identifier shared by apps that use
 * one device directory. The constructor fills in the name and machine from the system; after that,
 * getters and setters exchange strings under mutex_. identifierForVendor() takes a lock of its own
 * instead, since its state is a file and a fallback text rather than the object's fields.
 */
#include "platform/uikit/Device.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <random>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/uikit/DeviceDirectory.h"

namespace pf {

Device::Device() {
  // One byte less than the buffer is offered, so a truncated host name still ends in the zero the
  // buffer was filled with.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0]) {
    name_ = host;
  } else {
    name_ = "iPhone";
  }
  struct utsname system {};
  if (::uname(&system) == 0) machine_ = system.machine;
}

namespace {

std::string makeVendorIdentifier() {
  std::random_device rd;
  unsigned char b[16];
  for (auto& x : b) x = static_cast<unsigned char>(rd());
  // Only the high four bits change: a random 0xA7 becomes 0x47, so the third group of the text
  // starts with 4.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant
  // 32 hex digits, 4 hyphens and the closing zero; the 36 characters are the length
  // identifierForVendor() checks for.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

}  // namespace

std::string Device::identifierForVendor() const {
  // One caller at a time reads or makes the file.
  static Mutex mutex;
  // The identifier of a run that could not read the kept one: the file
  // stays as it is, and this run answers the same identifier throughout.
  static NoDestructor<std::string> runOnly PF_GUARDED_BY(mutex);
  MutexLock lock(mutex);
  std::string dir = device::directory();
  if (dir.empty()) return {};
  std::string path = FileManager::joinPath(dir, "identifierForVendor");
  if (!KeptFiles::isHeldForRun(path)) {
    // Something that is no identifier of ours is kept aside, not overwritten.
    KeptFiles::KeptFile kept = KeptFiles::readParsedKeptFile(
        path, "vendor identifier", [](const Data& bytes) { return bytes.empty() || bytes.size() == 36; });
    if (kept.status == KeptFiles::KeptFileStatus::Read && kept.bytes.size() == 36) {
      return std::string(kept.bytes.begin(), kept.bytes.end());
    }
  }
  // Asked again after the read and before anything is written: a held path must not reach the
  // write below.
  if (KeptFiles::isHeldForRun(path)) {
    if (runOnly->empty()) *runOnly = makeVendorIdentifier();
    return *runOnly;
  }
  std::string id = makeVendorIdentifier();
  // An identifier that was not stored is not handed out, as the next call would make a different
  // one.
  if (!FileManager::writeFileAtomically(path, Data(id.begin(), id.end()), 0600)) return {};
  return id;
}

std::string Device::model() const {
  MutexLock lock(mutex_);
  return model_;
}

std::string Device::localizedModel() const {
  MutexLock lock(mutex_);
  return model_;
}

std::string Device::systemName() const {
  MutexLock lock(mutex_);
  return systemName_;
}

std::string Device::systemVersion() const {
  MutexLock lock(mutex_);
  return systemVersion_;
}

std::string Device::name() const {
  MutexLock lock(mutex_);
  return name_;
}

std::string Device::machine() const {
  MutexLock lock(mutex_);
  return machine_;
}

void Device::setModel(std::string v) {
  MutexLock lock(mutex_);
  // The old text leaves in v, which is destroyed after the lock is released.
  model_.swap(v);
}

void Device::setSystemName(std::string v) {
  MutexLock lock(mutex_);
  systemName_.swap(v);
}

void Device::setSystemVersion(std::string v) {
  MutexLock lock(mutex_);
  systemVersion_.swap(v);
}

void Device::setName(std::string v) {
  MutexLock lock(mutex_);
  name_.swap(v);
}

void Device::setMachine(std::string v) {
  MutexLock lock(mutex_);
  machine_.swap(v);
}

Device& Device::current() {
  static Device* device = new Device();  // never destroyed: read until process exit
  return *device;
}

}  // namespace pf
