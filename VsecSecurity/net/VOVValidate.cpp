/*
 * Sends a pay code to the authority service as a signed POST and reads the reply. The reply is
 * parsed once, and that one value feeds both the alert and the result.
 */
#include "VsecSecurity/net/VOVValidate.h"

#include "VsecSecurity/net/NSMutableDictionary+VOVAdditional.h"
#include "VsecSecurity/net/PGSSDCLocalization.h"
#include "VsecSecurity/net/internal/VOVServiceReply.h"
#include "platform/uikit/AlertView.h"

namespace vsec {

std::optional<HMMutableURLRequest> VOVValidate::requestForModel(HMHTTPRequestModel&) {
  pf::Value params = pf::Value::dictionary();
  VOVAdditional::setNonnilObject(params, internal::text(payCode_), "payCode");
  return internal::signedPost(hostURL_, "/rest/authority/validatedccode", params);
}

pf::Value VOVValidate::objectWithResponseString(const std::string& responseString, pf::ErrorPtr* error) {
  const pf::Value reply = internal::parseReply(responseString);
  // A reply that is no dictionary raises no alert but still goes to readAuthorityReply below.
  if (reply.isDictionary()) {
    const pf::Value message = reply.get("message");
    // A "message" that is neither string nor number is shown as an empty text, so the alert
    // appears regardless.
    pf::AlertView::make(PGSSDCLocalization::localizationString("validate_result"),
                        message.isString() || message.isNumber() ? message.stringValue() : std::string(), nullptr,
                        PGSSDCLocalization::localizationString("confirm"))
        ->show();
  }
  return internal::readAuthorityReply(reply, PGSSDCLocalization::localizationString("validate_server_error"), error);
}

}  // namespace vsec
