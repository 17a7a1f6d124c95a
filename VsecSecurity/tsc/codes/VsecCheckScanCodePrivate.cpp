#include "VsecSecurity/tsc/codes/VsecCheckScanCodePrivate.h"

#include "VsecSecurity/tsc/codes/internal/CodeSources.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SequenceChecker.h"

namespace vsec {

void VsecCheckScanCodePrivate::checkScanCode(std::optional<std::string> text, CompletionBlock completionBlock) {
  PF_DCHECK_ON_MAIN_THREAD();
  scanCode_ = std::move(text);
  completionBlock_ = std::move(completionBlock);
  checkScanCode();
}

void VsecCheckScanCodePrivate::checkScanCode() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!checkScanCodeModel_) {
    checkScanCodeModel_ = std::make_shared<VOVCheckScanCodeModel>();
    checkScanCodeModel_->setDataSource(checkScanCodeModel_);
    checkScanCodeModel_->setResponseCheckPolicy(checkScanCodeModel_);
    checkScanCodeModel_->setDelegate(shared_from_this());
  }
  std::optional<std::string> sent = scanCode_;
  if (SGDTSCCodePtr parsed = SGDTSCParseScannedCode(scanCode_)) sent = parsed->realCode();

  internal::CodeSources& sources = internal::CodeSources::current();
  const pf::Value security = sources.securityContext();
  checkScanCodeModel_->setHostURL(internal::contextText(sources.tscContext(), "SGDTSCContextHostURL"));
  checkScanCodeModel_->setDeviceId(sources.deviceId());
  checkScanCodeModel_->setPartnerCode(internal::contextText(security, "VSECSecurityContextPartnerCodeKey"));
  checkScanCodeModel_->setAppId(internal::contextText(security, "VSECSecurityContextAppId"));
  checkScanCodeModel_->setQrCode(std::move(sent));
  checkScanCodeModel_->sendRequest();
  unsentFailurePending_ = !checkScanCodeModel_->isLoading();
  if (!unsentFailurePending_) return;
  // Without a service to ask (no host URL, no signing key) the model sends
  // nothing and would never answer, leaving the screen waiting with its
  // scanning stopped: the failure is reported on the next turn instead.
  std::weak_ptr<VsecCheckScanCodePrivate> weakSelf = weak_from_this();
  pf::dispatch::async(pf::dispatch::mainQueue(), [weakSelf] {
    auto self = weakSelf.lock();
    if (!self || !self->unsentFailurePending_) return;
    self->unsentFailurePending_ = false;
    self->finish(SGDTSCScanFailedError(), nullptr);
  });
}

void VsecCheckScanCodePrivate::modelDidRequestFinished(HMHTTPRequestModel&, const pf::Value& result) {
  if (!result.isDictionary()) {
    finish(SGDTSCScanFailedError(), nullptr);
    return;
  }
  const std::int32_t type = result.get("type").intValue();
  SGDTSCCodePtr code;
  if (type == 1) {
    code = SGDTSCParseScannedCode(scanCode_);
    // Type 1 names a transaction code, which this text is not: there is no
    // code to report, so the caller hears the failure.
    if (!code) {
      finish(SGDTSCScanFailedError(), nullptr);
      return;
    }
  } else {
    code = std::make_shared<SGDTSCCode>();
    code->setRealCode(scanCode_.value_or(""));
  }
  code->setCodeType(type);
  code->setCodeValidity(result.get("subtype").intValue());
  code->setSecurityLevel(SGDTSCSecurityLevel(result.get("securitylevel")));
  finish(nullptr, code);
}

void VsecCheckScanCodePrivate::modelDidRequestFailed(HMHTTPRequestModel&, const pf::ErrorPtr& error) {
  // A failed request always carries an error; keep the rule of exactly one.
  finish(error ? error : SGDTSCScanFailedError(), nullptr);
}

void VsecCheckScanCodePrivate::finish(const pf::ErrorPtr& error, const SGDTSCCodePtr& code) {
  // The block may drop this object (the screen lets go of its check).
  auto keepAlive = weak_from_this().lock();
  if (CompletionBlock block = completionBlock_) block(error, code);
}

}  // namespace vsec
