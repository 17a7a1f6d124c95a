// ZodBundleUtil — the crash reporter's bundle facts (pf::Bundle's
// Info.plist), its two device identifiers kept in the keychain so they
// outlive the settings file (the open UDID and the server's zidev), a small
// error scheme over the keychain's generic passwords, and the field-by-field
// archiving of persisted records through their field tables. No state of
// its own apart from the keychain in use. Any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace pf {
class Keychain;
}

namespace zod {

class ZodModelBase;

inline constexpr const char* kRuzarKeychainErrorDomain = "RuzarKeychainUtilsErrorDomain";
inline constexpr std::int64_t kRuzarKeychainMissingArgument = -2000;
inline constexpr std::int64_t kRuzarKeychainMissingData = -1999;

class ZodBundleUtil {
 public:
  using OptString = std::optional<std::string>;

  static OptString getBundleId();
  static OptString getBundleName();
  static OptString getBundleVersion();
  static OptString getBundleShortVer();
  static OptString getRDMCIBuildUUID();
  static OptString getBundleExe();

  // The open UDID: the settings file's, else the keychain's, else a new one;
  // one that did not come from the settings file goes back there (in memory)
  // and into the keychain. Never empty.
  static std::string getAnaSharedUdid();
  // The same against another record (tests: a second run).
  static std::string getAnaSharedUdid(ZodModelBase& model);
  // 36 characters, upper-case hexadecimal with hyphens.
  static std::string createSharedUdid();
  // The settings file's "ana_zidev", else the keychain's; nothing else.
  static OptString getZidev();
  // Stores it in the keychain on the serial keychain queue (nothing for none).
  static void saveZidev(const OptString& zidev);
  // Waits until the keychain writes queued so far are done.
  static void waitForKeychainWrites();

  // The item's password; nothing with *error -2000 (missing argument), -1999
  // (an item without data) or the keychain's status. A missing item is no
  // error.
  static OptString getPasswordForUsername(const OptString& account, const OptString& service,
                                          pf::ErrorPtr* error);
  // Adds or (when allowed and different) updates the item. An equal password
  // or an update not allowed answers true without writing; a failed write
  // answers false whether or not an error out-parameter is given.
  static bool storeUsername(const OptString& account, const OptString& password,
                            const OptString& service, bool updateExisting, pf::ErrorPtr* error);
  static bool storeUsername(const OptString& account, const OptString& password,
                            const OptString& service, bool updateExisting,
                            const std::string& accessibility, pf::ErrorPtr* error);
  // False (with the status) when the deletion fails.
  static bool deleteItemForUsername(const OptString& account, const OptString& service,
                                    pf::ErrorPtr* error);

  // Writes every non-nil field of the object's class and superclasses (own
  // fields in declaration order) into the coder, a dictionary, by name.
  static void encodeWithCoder(const pf::Value& coder, const pf::Object& object);
  // Sets every field present in the coder; fields it lacks stay as they are.
  static std::shared_ptr<pf::Object> initWithCoder(const pf::Value& coder,
                                                   std::shared_ptr<pf::Object> object);

  // The Info.plist's NSAppTransportSecurity for the collection host.
  static bool isATSAllowsArbitraryLoads(const std::string& collectionHost = "");

  // The keychain in use (Keychain::standard() unless one is installed).
  static void setKeychain(std::shared_ptr<pf::Keychain> keychain);

 private:
  static pf::dispatch::QueuePtr keychainQueue();
};

}  // namespace zod
