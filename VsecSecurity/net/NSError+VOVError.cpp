/*
 * Rebuilds an error around a localized message chosen by its code alone; the domain plays no part
 * in the choice.
 */
#include "VsecSecurity/net/NSError+VOVError.h"

#include "VsecSecurity/net/VOVCommonLocalization.h"

namespace vsec::VOVError {
namespace {

const char* messageKey(std::int64_t code) {
  switch (code) {
    case -1001: return "request_timeout";
    case -1004:
    case -1009: return "request_cannotConnect";
    case -999: return "request_cancel";
    default: return "request_default";
  }
}

}  // namespace

pf::ErrorPtr convertToCurrentLanguageForVOV(const pf::ErrorPtr& error) {
  if (!error) return nullptr;
  // Setting the message on a copy keeps it out of the original error's user info; if the copy is
  // not a dictionary, an empty one takes its place.
  pf::Value userInfo = error->userInfo().shallowCopy();
  if (!userInfo.isDictionary()) userInfo = pf::Value::dictionary();
  userInfo.set(pf::kLocalizedDescriptionKey, VOVCommonLocalization::localizationString(messageKey(error->code())));
  return pf::Error::make(error->domain(), error->code(), userInfo);
}

}  // namespace vsec::VOVError
