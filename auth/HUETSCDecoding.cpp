/*
 * Turns a scanned code into the text to decode, and a decoding result into the next step. A caller
 * checks the code first, then cuts it into business type and remainder, and later gives that type
 * and the reply to the decision function. An authorisation chosen there ends in the form-field
 * builder, which writes its data object as JSON text. No state is kept between calls.
 */
#include "auth/HUETSCDecoding.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <vector>

#include "VsecSecurity/net/NSDictionary+JSON.h"
#include "VsecSecurity/net/VOVUtils.h"
#include "auth/HUEGlobalConf.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Text.h"

namespace auth {
namespace {

constexpr std::size_t kCodeLength = 23;
constexpr std::size_t kBusinessTypeLength = 3;

// The text split at every "|", empty parts kept ("a||b" has three parts, ""
// has one).
std::vector<std::string> splitParts(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = text.find('|', start);
    if (bar == std::string::npos) {
      // The rest after the last bar, possibly empty: for "a|" the start equals the length, which
      // substr allows, giving "a" and "".
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
}

HUETSCDecoding::FollowUp fail() {
  HUETSCDecoding::FollowUp f;
  f.kind = HUETSCDecoding::FollowUp::Kind::Fail;
  return f;
}

}  // namespace

bool HUETSCDecoding::isTSCCode(std::string_view text) {
  const std::u16string units = pf::text::toUtf16(text);
  if (units.size() != kCodeLength) return false;
  const std::int32_t length = static_cast<std::int32_t>(units.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // The macro advances the index itself, by two units for a surrogate pair. A digit outside the
    // basic plane therefore uses up two of the 23 units, and an unpaired surrogate is no digit.
    U16_NEXT(units.data(), i, length, c);
    if (!u_isdigit(c)) return false;
  }
  return true;
}

std::string HUETSCDecoding::businessType(std::string_view code) {
  // Cut by UTF-16 units, not bytes: a digit such as "٣" takes two bytes in UTF-8, and a byte cut
  // could split it.
  return pf::text::utf16SubstringTo(code, kBusinessTypeLength);
}

std::string HUETSCDecoding::dcCode(std::string_view code, std::string_view timeText) {
  return pf::text::utf16SubstringFrom(code, kBusinessTypeLength) + std::string(timeText);
}

HUETSCDecoding::FollowUp HUETSCDecoding::followUp(std::string_view businessType, const pf::Value& result) {
  FollowUp followUp;
  // Tested before the business type, so a failed call reaches the completion even for types that
  // are otherwise ignored.
  if (!result.isDictionary()) {
    followUp.kind = FollowUp::Kind::PassOn;
    return followUp;
  }
  // Compared as bytes, so only ASCII digits match; the same number in other Unicode digits passes
  // isTSCCode but is ignored here.
  const bool bind = businessType == kHUEBusinessTypeBind;
  const bool authorise = businessType == kHUEBusinessTypeAuthorise;
  if (!bind && !authorise) return followUp;  // Ignore

  // A refused decoding is the whole reply, without "externalId": it fails here.
  const pf::Value externalId = result.get("externalId");
  if (!externalId.isString()) return fail();
  const std::optional<std::string> decoded = vsec::VOVUtils::decodeBase64(externalId.string());
  if (!decoded) return fail();
  const std::vector<std::string> parts = splitParts(*decoded);
  // An authorisation needs the fourth part, read below as JSON. "12|bob|" has three parts, the
  // last empty, which is enough for a bind and one short for an authorisation.
  if (parts.size() < (bind ? 3u : 4u)) return fail();
  if (parts[0].empty() || parts[1].empty()) return fail();
  followUp.systemNo = parts[0];
  followUp.systemAccount = parts[1];
  if (bind) {
    followUp.kind = FollowUp::Kind::Bind;
    return followUp;
  }

  pf::JSONReadOptions options;
  // Bare JSON values may be read too; the dictionary check below then turns away something like 5.
  options.allowFragments = true;
  const pf::Value object = pf::JSONSerialization::read(parts[3], nullptr, options);
  if (!object.isDictionary()) return fail();
  // Filled in order, stopping at the first absent value.
  pf::Value data = pf::Value::dictionary();
  const pf::Value description = object.get("description");
  if (!description.isNil()) {
    data.set("description", description);
    const pf::Value businessInfo = object.get("businessInfo");
    if (!businessInfo.isNil()) data.set("businessInfo", businessInfo);
  }
  followUp.kind = FollowUp::Kind::Authorise;
  followUp.serialId = externalId.string();
  followUp.data = data;
  return followUp;
}

pf::ErrorPtr HUETSCDecoding::failure(const pf::Value& result) {
  return pf::Error::make(HUEGlobalConf::sharedInstance().kNetPath_Code_Base(), kHUETSCDecodingErrorCode, result);
}

std::string HUETSCDecoding::txId(const Text& serialId) {
  // An absent id also gives an empty text, so the caller can set "txId" in every case. Only the
  // space character is looked for.
  if (!serialId || serialId->empty() || serialId->find(' ') != std::string::npos) return "";
  return *serialId;
}

std::optional<pf::Value> HUETSCDecoding::authorisationFields(const Text& otp, const Text& systemNo,
                                                             const Text& systemAccount, const Text& deviceId,
                                                             const pf::Value& data) {
  // Absent is not empty: an empty text passes and is sent.
  if (!otp || !systemNo || !systemAccount || !deviceId) return std::nullopt;
  pf::Value fields = pf::Value::dictionary({{"otp", *otp},
                                            {"systemNo", *systemNo},
                                            {"systemAccount", *systemAccount},
                                            {"factor", "AUTO"},
                                            {"ipAddr", " "},
                                            {"deviceId", *deviceId}});
  // When the object cannot be written, "data" is left out and the other fields are still returned.
  if (std::optional<std::string> text = vsec::JSON::JSONString(data)) fields.set("data", *text);
  return fields;
}

}  // namespace auth
