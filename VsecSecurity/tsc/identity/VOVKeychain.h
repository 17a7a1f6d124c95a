// VOVKeychain — the security SDK's keychain wrapper: generic-password items
// named by service and account, with errors in the wrapper's own domain.
//
// A missing service, account or secret is refused with -1001 before the
// keychain is asked; every other failure carries the keychain's status code.
// Setting a password deletes any item of the service and account first, then
// adds a new one. Deleting an item that does not exist fails
// (errSecItemNotFound). Callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace vsec {

class VOVKeychain {
 public:
  VOVKeychain() = delete;

  static constexpr const char* kErrorDomain = "com.kelbrandt.sskeychain";
  // A service, account or secret is missing.
  static constexpr std::int64_t kErrorBadArguments = -1001;
  // The attribute-dictionary keys of a listed item.
  static constexpr const char* kServiceKey = "svce";
  static constexpr const char* kAccountKey = "acct";

  // The attribute dictionaries ({svce, acct}) of every generic-password item,
  // or of those of one service; nil on failure.
  static pf::Value allAccounts();
  static pf::Value allAccounts(pf::ErrorPtr* error);
  static pf::Value accountsForService(const std::string& service);
  static pf::Value accountsForService(const std::string& service, pf::ErrorPtr* error);

  // The item's secret; nothing when there is none.
  static std::optional<pf::Data> passwordDataForService(const std::string& service,
                                                        const std::string& account,
                                                        pf::ErrorPtr* error = nullptr);
  // The item's secret as UTF-8 text; nothing when it is absent, empty or not
  // UTF-8.
  static std::optional<std::string> passwordForService(const std::string& service,
                                                       const std::string& account,
                                                       pf::ErrorPtr* error = nullptr);
  static bool deletePasswordForService(const std::string& service, const std::string& account,
                                       pf::ErrorPtr* error = nullptr);
  static bool setPasswordData(const pf::Data& password, const std::string& service,
                              const std::string& account, pf::ErrorPtr* error = nullptr);
  static bool setPassword(const std::string& password, const std::string& service,
                          const std::string& account, pf::ErrorPtr* error = nullptr);

  // The accessibility class new items get (nil: the keychain's default).
  // The file-backed keychain keeps every item 0600 in a 0700 folder, so the
  // class is remembered but changes nothing there.
  static pf::Value accessibilityType();
  static void setAccessibilityType(const pf::Value& type);
};

}  // namespace vsec
