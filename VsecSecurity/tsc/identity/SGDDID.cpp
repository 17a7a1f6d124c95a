/*
 * Keeps one instance that normalises the host's security context, checks it, hands the application
 * id and key to the request layer and then asks VSECDevice for a device id. The outcome returns
 * through didInitCompletion, which sets the state, calls the block and posts the notification. The
 * initialisation callbacks hold the instance weakly, so one that arrives after the instance is
 * gone does nothing. A context stored earlier with setContext serves an init that brings no
 * dictionary. The context has its own mutex, while the remaining state relies on the main thread.
 */
#include "VsecSecurity/tsc/identity/SGDDID.h"

#include <utility>

#include "VsecSecurity/net/HMHTTPSignatureRequest.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "VsecSecurity/tsc/identity/NSError+SGDDID.h"
#include "VsecSecurity/tsc/identity/VSECDevice.h"
#include "VsecSecurity/tsc/identity/VsecDeviceIdConfig.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"

namespace vsec {
namespace {

bool isNonEmptyText(const pf::Value& v) { return v.isString() && !v.string().empty(); }

}  // namespace

std::shared_ptr<SGDDID> SGDDID::sharedInstance() {
  return VsecRuntime::current().shared<SGDDID>([] { return std::make_shared<SGDDID>(Tag{}); });
}

void SGDDID::destorySharedInstance() { VsecRuntime::current().release<SGDDID>(); }

std::string SGDDID::version() { return "4.1"; }

std::string SGDDID::defaultServiceURL() { return VsecDeviceIdConfig::defaultServiceURL(); }

void SGDDID::init(const pf::Value& context, InitCompletionBlock completionBlock) {
  PF_DCHECK_ON_MAIN_THREAD();
  sharedInstance()->initWithContext(context, std::move(completionBlock));
}

bool SGDDID::isInitFinished() { return sharedInstance()->initFinished(); }

void SGDDID::uninit(UninitCompletionBlock completionBlock) {
  PF_DCHECK_ON_MAIN_THREAD();
  // This local reference keeps the instance alive past the release below, so the pointer given to
  // removeObserver is valid and the destructor, which also tears down VSECDevice, cannot run
  // before this function returns.
  auto instance = sharedInstance();
  instance->uninitInstance(std::move(completionBlock));
  pf::NotificationCenter::defaultCenter().removeObserver(instance.get());
  destorySharedInstance();
}

void SGDDID::setContext(const pf::Value& context) {
  PF_DCHECK_ON_MAIN_THREAD();
  sharedInstance()->storeContext(context);
}

pf::Value SGDDID::context() {
  // Looks up the instance without creating one, so a mere read has no side effect.
  auto instance = VsecRuntime::current().existing<SGDDID>();
  return instance ? instance->contextValue() : pf::Value();
}

SGDDID::SGDDID(Tag) {}

SGDDID::~SGDDID() { VSECDevice::destory(); }

void SGDDID::storeContext(const pf::Value& context) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Defaults go into a copy, leaving the caller's dictionary unchanged. Anything but a dictionary
  // counts as empty: the stored result then holds just the type "dcsdk", partner code "000" and
  // the default URL.
  pf::Value copy = context.isDictionary() ? context.shallowCopy() : pf::Value::dictionary();
  copy.set(VSECSecurityContextSDKTypeKey, "dcsdk");
  if (!isNonEmptyText(copy.get(VSECSecurityContextPartnerCodeKey))) {
    copy.set(VSECSecurityContextPartnerCodeKey, "000");
  }
  // Only nil or null is replaced here, whereas the partner code above is also replaced when empty
  // or not a string.
  if (copy.get(VSECSecurityContextHostURL).isNilOrNull()) {
    copy.set(VSECSecurityContextHostURL, defaultServiceURL());
  }
  // The lock covers just the swap, so a reader gets either the old context or the complete new
  // one.
  pf::MutexLock lock(contextMutex_);
  context_ = std::move(copy);
}

pf::Value SGDDID::contextValue() const {
  pf::MutexLock lock(contextMutex_);
  return context_;
}

void SGDDID::initWithContext(const pf::Value& context, InitCompletionBlock completionBlock) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Stored before the state check because the early exits below report through this member too.
  initCompletionBlock_ = std::move(completionBlock);
  std::weak_ptr<SGDDID> weak = weak_from_this();
  if (isInitFinished_) {
    pf::ErrorPtr error = SGDDIDError::securityErrorWithCode(kSGDDIDErrorState, "SDK已初始化");
    // Only the block hears of it: no notification, the state stays.
    pf::RunLoop::main().perform([weak, error] {
      auto self = weak.lock();
      if (self && self->initCompletionBlock_) self->initCompletionBlock_(error);
    });
    return;
  }
  if (context.isDictionary()) storeContext(context);
  const pf::Value stored = contextValue();
  // storeContext always fills in a partner code, so this fails for a missing application id or
  // key, or when no context was ever stored.
  const bool valid = isNonEmptyText(stored.get(VSECSecurityContextPartnerCodeKey)) &&
                     isNonEmptyText(stored.get(VSECSecurityContextAppId)) &&
                     isNonEmptyText(stored.get(VSECSecurityContextAppKey));
  if (!valid) {
    pf::ErrorPtr error = SGDDIDError::securityErrorWithCode(kSGDDIDErrorState, "请求参数不正确");
    pf::RunLoop::main().perform([weak, error] {
      if (auto self = weak.lock()) self->didInitCompletion(error);
    });
    return;
  }
  // The defaults must be in place before the device-id request starts.
  HMHTTPSignatureRequest::setDefaultAppId(stored.get(VSECSecurityContextAppId).string());
  HMHTTPSignatureRequest::setDefaultAppKey(stored.get(VSECSecurityContextAppKey).string());
  VSECDevice::requestDeviceId([weak](const std::optional<std::string>&, const pf::ErrorPtr& error) {
    if (auto self = weak.lock()) self->didInitCompletion(error);
  });
}

void SGDDID::didInitCompletion(const pf::ErrorPtr& error) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Set first, so that a block or observer asking isInitFinished() sees the new state. A failure
  // leaves it false, and init can be tried again.
  isInitFinished_ = !error;
  if (initCompletionBlock_) initCompletionBlock_(error);
  pf::Value userInfo;
  if (error) userInfo = pf::Value::dictionary({{"error", SGDDIDError::errorValue(error)}});
  pf::NotificationCenter::defaultCenter().post(VSECSecurityNotificationInitCompletion, this, userInfo);
}

void SGDDID::uninitInstance(UninitCompletionBlock completionBlock) {
  PF_DCHECK_ON_MAIN_THREAD();
  uninitCompletionBlock_ = std::move(completionBlock);
  VSECDevice::cancelRequestDeviceId();
  VSECDevice::cancelQueryDeviceId();
  isInitFinished_ = false;
  // The block outlives the instance, which the class operation destroys now.
  UninitCompletionBlock block = uninitCompletionBlock_;
  pf::RunLoop::main().perform([block] {
    if (block) block(pf::Value());
  });
}

}  // namespace vsec
