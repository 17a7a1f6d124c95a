/*
 * Reads facts from the Info.plist, finds or makes two device identifiers, and copies objects to
 * and from dictionaries. An identifier is looked up in the settings model first and in the
 * keychain second; the SDK's own id is made when both lack it, while the server's id is simply
 * absent. Keychain access goes through getPasswordForUsername, storeUsername and
 * deleteItemForUsername, which turn statuses into a bool or optional plus an error. The server's
 * id is written on a serial queue, the SDK's own id directly on the calling thread.
 */
#include "Zod/ZodBundleUtil.h"

#include <mutex>

#include "Zod/ZodDeviceUtil.h"
#include "Zod/ZodModelBase.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/runtime/Runtime.h"
#include "platform/security/Keychain.h"
#include "Zod/ZodRuntime.h"

namespace zod {
namespace {

// The keychain item of the SDK's own device id (the open UDID it makes once
// per device); the settings file keeps a copy under the same account name.
constexpr const char* kSdkDeviceIdAccount = "zod.openuuid";
constexpr const char* kSdkDeviceIdService = "zod.service";
// The keychain item of the device id the server gave (the zidev).
constexpr const char* kServerDeviceIdAccount = "zod.zidev";
constexpr const char* kServerDeviceIdService = "dizizid.zov.analytics";
constexpr const char* kAccessibleWhenUnlocked = "ak";

// Orders the reads and writes of the SDK's own device id; guards no data in memory.
pf::Mutex gClassMutex;

// The keychain set in place of the standard one, and the one queue the
// zidev is written on (the newest zidev is the one that stays): the runtime's.
struct KeychainParts {
  pf::Mutex mutex;
  std::shared_ptr<pf::Keychain> keychain PF_GUARDED_BY(mutex);
  pf::dispatch::QueuePtr queue = pf::dispatch::createSerialQueue("ruzar.keychain");
};

std::shared_ptr<KeychainParts> keychainParts() { return ZodRuntime::current().shared<KeychainParts>(); }

// Falls back to the standard keychain while none is installed, so setKeychain with a null pointer
// brings the standard one back.
pf::Keychain& keychain() {
  auto parts = keychainParts();
  pf::MutexLock lock(parts->mutex);
  if (parts->keychain) return *parts->keychain;
  return pf::Keychain::standard();
}

// Accepts a null out-parameter, so callers need no check of their own. The module's codes and the
// keychain's raw statuses share one domain; only the code tells them apart.
void setError(pf::ErrorPtr* error, std::int64_t code) {
  if (error) *error = pf::Error::make(kRuzarKeychainErrorDomain, code);
}

// A value of another type, such as a number, counts as absent and is not converted to text.
ZodBundleUtil::OptString infoString(const std::string& key) {
  pf::Value v = pf::Bundle::main().objectForInfoDictionaryKey(key);
  if (!v.isString()) return std::nullopt;
  return v.string();
}

// Takes the characters without a terminating zero; getPasswordForUsername rebuilds the string from
// the same range, so lengths match when a stored password is compared with a new one.
pf::Data bytes(const std::string& s) { return pf::Data(s.begin(), s.end()); }

}  // namespace

ZodBundleUtil::OptString ZodBundleUtil::getBundleId() { return infoString("CFBundleIdentifier"); }
ZodBundleUtil::OptString ZodBundleUtil::getBundleName() { return infoString("CFBundleName"); }
ZodBundleUtil::OptString ZodBundleUtil::getBundleVersion() { return infoString("CFBundleVersion"); }
ZodBundleUtil::OptString ZodBundleUtil::getBundleShortVer() {
  return infoString("CFBundleShortVersionString");
}
ZodBundleUtil::OptString ZodBundleUtil::getRDMCIBuildUUID() { return infoString("com.dizizid.rdm.uuid"); }
ZodBundleUtil::OptString ZodBundleUtil::getBundleExe() { return infoString("CFBundleExecutable"); }

void ZodBundleUtil::setKeychain(std::shared_ptr<pf::Keychain> k) {
  auto parts = keychainParts();
  pf::MutexLock lock(parts->mutex);
  parts->keychain = std::move(k);
}

std::string ZodBundleUtil::createSharedUdid() {
  pf::MutexLock lock(gClassMutex);
  return ZodDeviceUtil::generateUUID();
}

std::string ZodBundleUtil::getAnaSharedUdid() {
  return getAnaSharedUdid(ZodModelBase::getDefualtAnaModel());
}

std::string ZodBundleUtil::getAnaSharedUdid(ZodModelBase& model) {
  std::string udid;
  bool fromSettings = false;
  {
    pf::MutexLock lock(gClassMutex);
    pf::Value stored = model.getKey(kSdkDeviceIdAccount);
    // An empty string in the settings counts as no id, and the search goes on to the keychain.
    if (stored.isString() && !stored.string().empty()) {
      udid = stored.string();
      fromSettings = true;
    } else if (auto kept = getPasswordForUsername(kSdkDeviceIdAccount, kSdkDeviceIdService, nullptr);
               kept && !kept->empty()) {
      udid = *kept;
    } else {
      // Calls the generator directly because createSharedUdid takes gClassMutex, which this thread
      // already holds here.
      udid = ZodDeviceUtil::generateUUID();
    }
  }
  // An id from the settings is returned without touching the keychain. One found in the keychain
  // is copied to the settings, and storeUsername then finds it equal and writes nothing; a new one
  // is written to both.
  if (!fromSettings) {
    model.setKey(kSdkDeviceIdAccount, pf::Value(udid));
    storeUsername(kSdkDeviceIdAccount, udid, kSdkDeviceIdService, true, nullptr);
  }
  return udid;
}

ZodBundleUtil::OptString ZodBundleUtil::getZidev() {
  pf::Value stored = ZodModelBase::getDefualtAnaModel().getKey("ana_zidev");
  // Unlike the SDK's own id, an empty string here is an answer and keeps the keychain from being
  // read.
  if (stored.isString()) return stored.string();
  return getPasswordForUsername(kServerDeviceIdAccount, kServerDeviceIdService, nullptr);
}

pf::dispatch::QueuePtr ZodBundleUtil::keychainQueue() {
  return keychainParts()->queue;
}

// The queue is serial, so the empty block runs only after the writes queued before it have
// finished.
void ZodBundleUtil::waitForKeychainWrites() { pf::dispatch::sync(keychainQueue(), [] {}); }

void ZodBundleUtil::saveZidev(const OptString& zidev) {
  if (!zidev) return;
  // The block owns a copy of the value, since the caller's string may be gone when it runs. The
  // result of the write is dropped.
  pf::dispatch::async(keychainQueue(), [value = *zidev] {
    storeUsername(kServerDeviceIdAccount, value, kServerDeviceIdService, true, nullptr);
  });
}

ZodBundleUtil::OptString ZodBundleUtil::getPasswordForUsername(const OptString& account,
                                                               const OptString& service,
                                                               pf::ErrorPtr* error) {
  if (!account || !service) {
    setError(error, kRuzarKeychainMissingArgument);
    return std::nullopt;
  }
  // Cleared before the lookup, so that a missing item returns nothing with a null error.
  // storeUsername relies on this to tell "add it" from "the read failed".
  if (error) *error = nullptr;
  pf::Data secret;
  const pf::OSStatus status = keychain().findGenericPassword(*service, *account, &secret);
  if (status == pf::errSecItemNotFound) return std::nullopt;
  if (status != pf::errSecSuccess) {
    setError(error, status);
    return std::nullopt;
  }
  // An item found without its data is damaged.
  if (secret.empty()) {
    setError(error, kRuzarKeychainMissingData);
    return std::nullopt;
  }
  return std::string(secret.begin(), secret.end());
}

bool ZodBundleUtil::storeUsername(const OptString& account, const OptString& password,
                                  const OptString& service, bool updateExisting, pf::ErrorPtr* error) {
  return storeUsername(account, password, service, updateExisting, kAccessibleWhenUnlocked, error);
}

// Reads the item first and lets the outcome pick the action: no item leads to an add, a damaged
// one to a delete and then an add, a different password to an update if allowed, and another read
// error ends the call before anything is written.
bool ZodBundleUtil::storeUsername(const OptString& account, const OptString& password,
                                  const OptString& service, bool updateExisting,
                                  const std::string& /*accessibility: the file store has one level*/,
                                  pf::ErrorPtr* error) {
  if (!account || !password || !service) {
    setError(error, kRuzarKeychainMissingArgument);
    return false;
  }
  pf::ErrorPtr readError;
  OptString existing = getPasswordForUsername(account, service, &readError);
  // The read returned no password for the damaged item, so once it is deleted the code below takes
  // the add branch. This happens even when updateExisting is false.
  if (readError && readError->code() == kRuzarKeychainMissingData) {
    pf::ErrorPtr deleteError;
    if (!deleteItemForUsername(account, service, &deleteError)) {
      if (error) *error = deleteError;
      return false;
    }
  } else if (readError) {
    if (error) *error = readError;
    return false;
  }
  if (error) *error = nullptr;
  pf::OSStatus status = pf::errSecSuccess;
  if (!existing) {
    status = keychain().addGenericPassword(*service, *account, bytes(*password));
  } else if (*existing == *password || !updateExisting) {
    // True here means that an item exists, not that it holds the given password: with "A" stored,
    // "B" given and updateExisting false, "A" stays.
    return true;
  } else {
    status = keychain().updateGenericPassword(*service, *account, bytes(*password));
  }
  if (status != pf::errSecSuccess) {
    setError(error, status);
    return false;
  }
  return true;
}

// Every status but success is a failure, item not found included, whereas the read treats that one
// as no error. On success *error is left untouched.
bool ZodBundleUtil::deleteItemForUsername(const OptString& account, const OptString& service,
                                          pf::ErrorPtr* error) {
  if (!account || !service) {
    setError(error, kRuzarKeychainMissingArgument);
    return false;
  }
  const pf::OSStatus status = keychain().deleteGenericPassword(*service, *account);
  if (status != pf::errSecSuccess) {
    setError(error, status);
    return false;
  }
  return true;
}

// Walks from the object's own class up to the root and writes into one flat dictionary. Field
// names should therefore be unique along the chain: with a repeated name, the superclass's value
// is set last and replaces the subclass's.
void ZodBundleUtil::encodeWithCoder(const pf::Value& coder, const pf::Object& object) {
  for (const pf::rt::ClassInfo* c = object.classInfo(); c; c = c->superclass) {
    for (const pf::rt::FieldInfo& field : c->fields) {
      pf::Value v = field.get(object);
      if (!v.isNil()) coder.set(field.name, v);
    }
  }
}

// Fills the given object in place and returns the same pointer, or null for null. Because nil
// fields are not encoded, such a field keeps whatever value the object had before the call.
std::shared_ptr<pf::Object> ZodBundleUtil::initWithCoder(const pf::Value& coder,
                                                         std::shared_ptr<pf::Object> object) {
  if (!object) return nullptr;
  for (const pf::rt::ClassInfo* c = object->classInfo(); c; c = c->superclass) {
    for (const pf::rt::FieldInfo& field : c->fields) {
      pf::Value v = coder.get(field.name);
      if (!v.isNil()) field.set(*object, v);
    }
  }
  return object;
}

bool ZodBundleUtil::isATSAllowsArbitraryLoads(const std::string& collectionHost) {
  pf::Value ats = pf::Bundle::main().objectForInfoDictionaryKey("NSAppTransportSecurity");
  if (!ats.isDictionary() || ats.size() == 0) return false;
  bool result = ats.get("NSAllowsArbitraryLoads").boolValue();
  pf::Value domains = ats.get("NSExceptionDomains");
  if (domains.isDictionary() && domains.size() > 0 && !collectionHost.empty()) {
    pf::Value entry = domains.get(collectionHost);
    if (entry.isDictionary() && entry.size() > 0) {
      // The host's own entry replaces the general setting in both directions: with
      // NSAllowsArbitraryLoads true and an entry holding neither key as true, the answer is false.
      // An absent or empty entry leaves the general setting in force.
      result = entry.get("NSExceptionAllowsInsecureHTTPLoads").boolValue() ||
               entry.get("NSThirdPartyExceptionAllowsInsecureHTTPLoads").boolValue();
    }
  }
  return result;
}

}  // namespace zod
