// HUETSCDecoding — what the facade's code operations decide without the
// network: whether a scanned text is a transaction code, the business type and
// the code text the service decodes, what a decoding result leads to (bind
// this device, authorise a transaction, the decoding failure, or nothing),
// and the form fields of an authorisation.
//
// A decoding result names the system number, the account and, for an
// authorisation, a JSON object with "description" and "businessInfo" in its
// "externalId": Base64 of a UTF-8 text of parts joined by "|". Every way that
// text can be unusable — absent, not Base64 of UTF-8, too few parts, an
// empty system number or account, an authorisation part that is not a JSON
// object — is the decoding failure (10001), checked here one by one.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace auth {

// The code of the decoding failure; its domain is the service base URL text.
inline constexpr std::int64_t kHUETSCDecodingErrorCode = 10001;
// Business types of a transaction code.
inline constexpr const char* kHUEBusinessTypeBind = "000";
inline constexpr const char* kHUEBusinessTypeAuthorise = "005";
// The "systemUrl" of a bind made by this device.
inline constexpr const char* kHUEBindSystemUrl = "Persist";

class HUETSCDecoding {
 public:
  using Text = std::optional<std::string>;

  HUETSCDecoding() = delete;

  // True exactly for 23 characters (UTF-16 units), each a Unicode decimal
  // digit (general category Nd, so "٣" counts as well as "3").
  static bool isTSCCode(std::string_view text);

  // The first three characters of a code.
  static std::string businessType(std::string_view code);
  // What the service decodes: the code after its business type, followed by
  // the current time text.
  static std::string dcCode(std::string_view code, std::string_view timeText);

  struct FollowUp {
    enum class Kind {
      PassOn,     // the result is no dictionary: the completion gets it as delivered
      Ignore,     // another business type: nothing more, no completion
      Fail,       // the decoding failure (failure(result))
      Bind,       // bind this device: systemNo, systemAccount
      Authorise,  // authorise: systemNo, systemAccount, serialId, data
    };
    Kind kind = Kind::Ignore;
    std::string systemNo;
    std::string systemAccount;
    // Authorise: the "externalId" text as received (the transaction's serial
    // id) and a new dictionary of "description" then "businessInfo", as far
    // as the object has them.
    std::string serialId;
    pf::Value data;
  };
  // What the decoding result (as the decoding call reduced it) leads to for
  // a code of `businessType`.
  static FollowUp followUp(std::string_view businessType, const pf::Value& result);

  // The decoding failure for `result`: domain the service base URL text,
  // code 10001, user information the result.
  static pf::ErrorPtr failure(const pf::Value& result);

  // The "txId" of an authorisation: the serial id when it is not empty and
  // has no blank, else "".
  static std::string txId(const Text& serialId);

  // The form fields of "/v1/auth", in order: "otp", "systemNo",
  // "systemAccount", "factor" "AUTO", "ipAddr" " ", "deviceId", then "data"
  // = the compact JSON text of `data` when it can be written. Nothing when
  // one of the top-level values is absent.
  static std::optional<pf::Value> authorisationFields(const Text& otp, const Text& systemNo,
                                                      const Text& systemAccount, const Text& deviceId,
                                                      const pf::Value& data);
};

}  // namespace auth
