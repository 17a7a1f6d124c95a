/*
 * Answers requests for QR, bar and digit codes by taking each through the same gates: init
 * finished, a user token for the business type, and an algorithm kit in its ready state. The
 * class-level calls forward to one shared instance, which holds the pending flags and the latest
 * completion block for each kind of request. The two roads pass generated codes to view managers
 * that report back through the road's block, while a transaction-code request returns a dictionary
 * keyed by code type. Kit states and login results arrive through the notification center.
 */
#include "VsecSecurity/tsc/codes/SGDTSC.h"

#include <utility>

#include "VsecSecurity/net/PGSSDCLocalization.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "VsecSecurity/tsc/codes/DIVIZAlgorithmKit.h"
#include "VsecSecurity/tsc/codes/PGSQRCodeViewManager.h"
#include "VsecSecurity/tsc/codes/PGSSDCUserTokenKit.h"
#include "VsecSecurity/tsc/codes/VOVDigitCodeViewManager.h"
#include "VsecSecurity/tsc/codes/VOVTokenDicValue.h"
#include "VsecSecurity/tsc/codes/VsecTokenGenUtil.h"
#include "VsecSecurity/tsc/codes/internal/CodeSources.h"
#include "VsecSecurity/tsc/identity/SGDDID.h"
#include "VsecSecurity/tsc/identity/VSECDevice.h"
#include "VsecSecurity/tsc/time/VsecNetworkTimeKit.h"
#include "platform/foundation/ErrorObject.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/foundation/Settings.h"

namespace vsec {

namespace {

// The runtime keeps this holder; the facade's shared instance lives in it so
// that destorySharedInstance can drop the instance alone.
struct SGDTSCHolder {
  // Held while the pointer is read, created or swapped out, but not while an old instance is
  // destroyed.
  pf::Mutex mutex;
  std::shared_ptr<SGDTSC> instance PF_GUARDED_BY(mutex);
};

std::shared_ptr<SGDTSCHolder> holder() {
  return VsecRuntime::current().shared<SGDTSCHolder>(
      [] { return std::make_shared<SGDTSCHolder>(); });
}

// Errors of code generation and login: the empty domain, code 101, the
// message table's text.
pf::ErrorPtr codeError(const char* key) {
  return pf::Error::withMessage("", 101, PGSSDCLocalization::localizationString(key));
}

// A value that is not a string becomes nullopt, while an empty string is passed on as a present
// value.
std::optional<std::string> textOf(const pf::Value& v) {
  if (v.isString()) return v.string();
  return std::nullopt;
}

std::optional<std::string> hostURLOf(const pf::Value& context) {
  return textOf(context.get(SGDTSCContextHostURL));
}

std::optional<std::string> partnerCode() {
  return textOf(SGDDID::context().get(VSECSecurityContextPartnerCodeKey));
}

// Before every preparation the kit gets the context's host URL.
void setKitHost(DIVIZAlgorithmKit& kit, const pf::Value& context) { kit.setHostURL(hostURLOf(context)); }

// The token kit and the code views read the transaction-code context
// through the runtime's code sources; the facade puts itself in there.
void installCodeSources() {
  // The lambda goes through the static context(), so it reads whichever shared instance exists
  // when it is called, not the one that installed it. If none exists by then, the call creates
  // one.
  internal::CodeSources::current().tscContext = [] { return SGDTSC::context(); };
}

}  // namespace

namespace SGDTSCError {

pf::ErrorPtr TSCErrorWithCode(std::int64_t code, const std::string& message) {
  return pf::Error::withMessage(kSGDTSCErrorDomain, code, message);
}

// Only the description survives the conversion; the source error's own domain and code are
// dropped. A null error still gives an error object, with an empty message.
pf::ErrorPtr convertToTSCError(const pf::ErrorPtr& error, std::int64_t code) {
  return pf::Error::withMessage(kSGDTSCErrorDomain, code,
                                error ? error->localizedDescription() : std::string());
}

}  // namespace SGDTSCError

// The returned shared_ptr keeps the instance alive for the caller even if destorySharedInstance
// runs meanwhile.
std::shared_ptr<SGDTSC> SGDTSC::sharedInstance() {
  auto h = holder();
  pf::MutexLock lock(h->mutex);
  // The constructor runs under this lock while the pointer is still null, so nothing in it may
  // call sharedInstance(). The context source it installs is a stored lambda, which does not break
  // this.
  if (!h->instance) h->instance = std::make_shared<SGDTSC>(Tag{});
  return h->instance;
}

// Without an instance both pointers stay null and nothing happens. If someone else still holds the
// instance, such as a deferred uninit block, the destructor runs when that last reference goes.
void SGDTSC::destorySharedInstance() {
  auto h = holder();
  std::shared_ptr<SGDTSC> old;
  {
    pf::MutexLock lock(h->mutex);
    old.swap(h->instance);
  }
  // `old` is let go here, outside the lock: its destructor stops the time kit.
}

SGDTSC::SGDTSC(Tag) { installCodeSources(); }

SGDTSC::~SGDTSC() {
  // The center knows this observer by its raw address, so the registration has to go before the
  // memory does.
  pf::NotificationCenter::defaultCenter().removeObserver(this);
  VsecNetworkTimeKit::sharedInstance()->stop();
}

std::string SGDTSC::version() { return "4.1"; }

bool SGDTSC::isDigitCodeAllowOnly() { return false; }

// Nil means no restriction and gives all three bits, whereas an empty list gives 0. Repeated and
// unknown entries change nothing: QR, Digit, QR yields kSGDTSCSupportQR | kSGDTSCSupportDigit.
std::int64_t SGDTSC::arrayToCodeSupport(const pf::Value& list) {
  if (list.isNil()) return kSGDTSCSupportQR | kSGDTSCSupportBar | kSGDTSCSupportDigit;
  std::int64_t bits = 0;
  for (std::size_t i = 0; i < list.count(); ++i) {
    switch (list.at(i).intValue()) {
      case kSGDTSCCodeTypeQR: bits |= kSGDTSCSupportQR; break;
      case kSGDTSCCodeTypeBar: bits |= kSGDTSCSupportBar; break;
      case kSGDTSCCodeTypeDigit: bits |= kSGDTSCSupportDigit; break;
      default: break;
    }
  }
  return bits;
}

pf::Value SGDTSC::context() { return sharedInstance()->instanceContext(); }

// Checks only that the host text is not empty; its form is not examined.
bool SGDTSC::isContextValied(const pf::Value& context) {
  return !context.get(SGDTSCContextHostURL).stringValue().empty();
}

// ---- Class-level facade ----------------------------------------------------

void SGDTSC::init(const pf::Value& context, ErrorBlock completionBlock) {
  sharedInstance()->instanceInit(context, std::move(completionBlock));
}

// Both this instance and SGDDID must have finished, and the code requests test this combined
// result rather than the instance flag alone. Asking creates the shared instance if there is none.
bool SGDTSC::isInitFinished() {
  return sharedInstance()->instanceIsInitFinished() && SGDDID::isInitFinished();
}

void SGDTSC::uninit(ErrorBlock completionBlock) {
  // One local pointer serves all the steps, so the flags reset below belong to the instance whose
  // observers were removed. Dropping the shared instance comes last, because a later
  // sharedInstance() call would build a new one.
  auto instance = sharedInstance();
  instance->instanceUninit(std::move(completionBlock));
  pf::NotificationCenter::defaultCenter().removeObserver(instance.get());
  // Both flags mirror registrations in the notification center. Left true after the removal, they
  // would make observeAlgorithmState and loginCodeType skip registering again, and answers would
  // no longer arrive.
  instance->isAddNotification_ = false;
  instance->isAddTokenNotification_ = false;
  destorySharedInstance();
}

void SGDTSC::generateQRCode(const pf::Value& codeSupport, const std::string& businessType,
                            const std::string& externalId, CodeBlock completiongBlock) {
  sharedInstance()->instanceGenerateQRCode(codeSupport, businessType, externalId,
                                           std::move(completiongBlock));
}

void SGDTSC::generateDigitCodeWithbusinessType(const std::string& businessType,
                                               const std::string& externalId,
                                               std::int64_t refreshTime,
                                               CodeBlock completiongBlock) {
  PF_DCHECK_ON_MAIN_THREAD();
  auto instance = sharedInstance();
  // Stored before the request starts, since loadDigitCodeView reads it when the codes arrive,
  // possibly within the same call.
  instance->setRefreshTime(refreshTime);
  instance->generateDigitCodeWithbusinessType(businessType, externalId,
                                              std::move(completiongBlock));
}

void SGDTSC::login(const std::string& externalId, const std::string& businessType,
                   ErrorBlock completionBlock) {
  sharedInstance()->loginCodeType(externalId, businessType, std::move(completionBlock));
}

void SGDTSC::logout(const std::string& businessType) {
  sharedInstance()->instanceLogout(businessType);
}

// Goes straight to the view step with nil code info, past the init and token checks. It reuses the
// business type and code list already stored in the instance, and does nothing while there is no
// QR view manager.
void SGDTSC::startRefreshQRCode() { sharedInstance()->loadQRCodeView(pf::Value()); }

void SGDTSC::preGenerateSTCCode(ReadyBlock completion) {
  sharedInstance()->prepareForGenerateSTCCode(std::move(completion));
}

void SGDTSC::start(std::int64_t mode, ReadyBlock completion) {
  sharedInstance()->instanceStart(mode, std::move(completion));
}

void SGDTSC::generateTSCCode(const pf::Value& codeSupport, const std::string& businessType,
                             const std::string& externalId, CodeBlock completiongBlock) {
  sharedInstance()->instanceGenerateTSCCode(codeSupport, businessType, externalId,
                                            std::move(completiongBlock));
}

// ---- Init and uninit ---------------------------------------------------------

void SGDTSC::instanceInit(const pf::Value& context, ErrorBlock completionBlock) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Kept in a field and read when the answer is given, so an init that follows before a deferred
  // answer has run replaces the block that will be called.
  initCompletionBlock_ = std::move(completionBlock);
  // This refusal leaves the context, the views and isInitFinished_ untouched. It goes through
  // performInitCompletion, which calls the block but posts no init notification.
  if (!SGDDID::isInitFinished()) {
    auto self = shared_from_this();
    pf::ErrorPtr error = SGDTSCError::TSCErrorWithCode(101, "Security SDK未初始化");
    pf::RunLoop::current().perform([self, error] { self->performInitCompletion(error); });
    return;
  }
  pf::Value newContext = context.isDictionary() ? context.copy() : pf::Value::dictionary();
  // Only a missing host gets the default, the origin setting followed by "/tsc". An empty string
  // given by the caller stays as it is and fails isContextValied below.
  if (newContext.get(SGDTSCContextHostURL).isNil()) {
    newContext.set(SGDTSCContextHostURL, pf::Settings::string(kSGDTSCServiceOriginSetting) + "/tsc");
  }
  // The views of an earlier init would otherwise go on ticking and
  // reporting to this instance's blocks.
  if (qrCodeManager_) qrCodeManager_->stopTimer();
  if (digitCodeManager_) digitCodeManager_->stopTimer();
  qrCodeManager_ = std::make_shared<PGSQRCodeViewManager>();
  digitCodeManager_ = std::make_shared<VOVDigitCodeViewManager>();
  isAddNotification_ = false;
  // A request left waiting by an earlier init must not start at the next ready state, and a road
  // that has already generated has to count as idle again.
  for (RoadState* r : {&qrRoad_, &digitRoad_}) r->generating = r->pending = false;
  context_ = newContext;
  if (isContextValied(context_)) {
    auto timeKit = VsecNetworkTimeKit::sharedInstance();
    timeKit->setTimeSynchronizeHost(context_.get(SGDTSCContextTimeSynchronizeHost));
    // Init is reported as done without waiting for the time result, which the empty block drops.
    timeKit->start(1, [](bool) {});
    didInitCompletion(nullptr);
  } else {
    // Success calls the block before init returns, but this failure is put off to a later run-loop
    // pass, and isInitFinished_ is written only then.
    didInitCompletion(SGDTSCError::TSCErrorWithCode(101, "请求参数不正确"), true);
  }
}

void SGDTSC::didInitCompletion(const pf::ErrorPtr& error, bool asynchronous) {
  if (!asynchronous) {
    didInitCompletion(error);
    return;
  }
  // A strong pointer, unlike the weak ones given to the kits: the caller gets its answer even if
  // the shared instance is dropped before the run loop gets here.
  auto self = shared_from_this();
  pf::RunLoop::current().perform([self, error] { self->didInitCompletion(error); });
}

void SGDTSC::didInitCompletion(const pf::ErrorPtr& error) {
  // Set before the block runs, so that a caller can ask for a code from inside its own init
  // completion and pass the init check.
  isInitFinished_ = (error == nullptr);
  // A copy: the block may start a new init that replaces it.
  ErrorBlock block = initCompletionBlock_;
  if (block) block(error);
  pf::Value userInfo;
  if (error) userInfo = pf::Value::dictionary({{"error", pf::errorValue(error)}});
  // Observers hear of the outcome after the caller's block has returned. On success the user info
  // stays nil; on failure it carries the error under "error".
  pf::NotificationCenter::defaultCenter().post(SGDTSCNotificationInitCompletion, this, userInfo);
}

void SGDTSC::performInitCompletion(const pf::ErrorPtr& error) {
  ErrorBlock block = initCompletionBlock_;
  if (block) block(error);
}

void SGDTSC::instanceUninit(ErrorBlock completionBlock) {
  PF_DCHECK_ON_MAIN_THREAD();
  uninitCompletionBlock_ = std::move(completionBlock);
  // Lowered now rather than in the deferred step, so this instance refuses code requests from here
  // on.
  isInitFinished_ = false;
  // The deferred call keeps this instance until it has run, though the
  // class method lets the shared instance go at once.
  auto self = shared_from_this();
  pf::RunLoop::current().perform([self] { self->performUninitCompletion(); });
}

void SGDTSC::performUninitCompletion() {
  ErrorBlock block = uninitCompletionBlock_;
  if (block) block(nullptr);
}

// ---- Start, login, logout ----------------------------------------------------

void SGDTSC::instanceStart(std::int64_t mode, ReadyBlock completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  timeSynCompletionBlock_ = std::move(completion);
  // Before init has finished nothing is started and the completion is not called, though it is
  // already stored.
  if (!SGDTSC::isInitFinished()) return;
  auto timeKit = VsecNetworkTimeKit::sharedInstance();
  timeKit->setTimeSynchronizeHost(context_.get(SGDTSCContextTimeSynchronizeHost));
  std::weak_ptr<SGDTSC> weak = weakSelf();
  // Both view timers start whatever the time result is; success or failure is only passed on to
  // the block. The block is read from the field at that moment, so after several starts the latest
  // one's block is called.
  timeKit->start(mode, [weak](bool success) {
    auto self = weak.lock();
    if (!self) return;
    if (!self->qrCodeManager_) self->qrCodeManager_ = std::make_shared<PGSQRCodeViewManager>();
    if (!self->digitCodeManager_) self->digitCodeManager_ = std::make_shared<VOVDigitCodeViewManager>();
    self->qrCodeManager_->startTimer();
    self->digitCodeManager_->startTimer();
    ReadyBlock block = self->timeSynCompletionBlock_;
    if (block) block(success);
  });
}

void SGDTSC::loginCodeType(const std::string& externalId, const std::string& codeType,
                           ErrorBlock completionBlock) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Block and type must be in place before refreshUserToken is called below, because
  // didReceiveNotification compares the answer with loginCodeType_ and then takes the block. There
  // is one slot, so a newer login takes it over from an older one.
  loginCompletionBlock_ = std::move(completionBlock);
  loginCodeType_ = codeType;
  // One registration for the life of the instance: the pending login's
  // block is the one that answers.
  if (!isAddTokenNotification_) {
    isAddTokenNotification_ = true;
    auto& center = pf::NotificationCenter::defaultCenter();
    std::weak_ptr<SGDTSC> weak = weakSelf();
    auto handler = [weak](const pf::Notification& n) {
      if (auto self = weak.lock()) self->didReceiveNotification(n);
    };
    center.addObserver(this, kVOVNotificationRefreshTokenSuccess, nullptr, handler);
    center.addObserver(this, kVOVNotificationRefreshTokenFailed, nullptr, handler);
  }
  auto tokenKit = PGSSDCUserTokenKit::sharedInstance();
  // Replaces any earlier entry for this type and goes in first, since the refresh call passes only
  // the type and not the external id.
  tokenKit->userTokenContext()[codeType] = std::make_shared<VOVTokenDicValue>(externalId);
  tokenKit->refreshUserToken(codeType);
}

void SGDTSC::instanceLogout(const std::string& businessType) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!qrCodeManager_) qrCodeManager_ = std::make_shared<PGSQRCodeViewManager>();
  if (!digitCodeManager_) digitCodeManager_ = std::make_shared<VOVDigitCodeViewManager>();
  qrCodeManager_->stopTimer();
  digitCodeManager_->stopTimer();
  removeUserTokenByType(businessType);
  // Nothing more reaches the caller for this business type: a login still
  // running ends silently, and codes still on their way are dropped.
  if (loginCodeType_ == businessType) loginCompletionBlock_ = nullptr;
  for (RoadState* r : {&digitRoad_, &qrRoad_}) {
    // Only a road whose latest request was for this type is silenced. If the QR road serves type A
    // and the digit road type B, logging out A clears the QR block and leaves the digit block in
    // place, although both view timers have stopped.
    if (r->businessType != businessType) continue;
    r->completion = nullptr;
    r->pending = false;
  }
}

std::optional<std::string> SGDTSC::userTokenByType(const std::string& businessType) const {
  return PGSSDCUserTokenKit::sharedInstance()->userTokenByType(businessType);
}

void SGDTSC::removeUserTokenByType(const std::string& businessType) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGSSDCUserTokenKit::sharedInstance()->userTokenContext().erase(businessType);
}

// ---- Notifications -----------------------------------------------------------

void SGDTSC::didReceiveNotification(const pf::Notification& notification) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (notification.name == kVOVNotificationRefreshTokenSuccess ||
      notification.name == kVOVNotificationRefreshTokenFailed) {
    const bool failed = notification.name == kVOVNotificationRefreshTokenFailed;
    // Another business type's answer (a refresh pass) is not this login's.
    auto type = PGSSDCUserTokenKit::businessTypeOf(notification);
    // A notification that names no business type is accepted as the answer to the current login.
    if (type && *type != loginCodeType_) return;
    // Moved out before the call, so a login is answered once and a second notification finds no
    // block. The field is already empty when the block runs, so a new login started inside it
    // keeps its own block.
    ErrorBlock block = std::move(loginCompletionBlock_);
    loginCompletionBlock_ = nullptr;
    if (block) block(failed ? PGSSDCUserTokenKit::errorOf(notification) : nullptr);
    return;
  }
  if (notification.name == kVOVNotificationAlgorithmState) {
    if (auto state = DIVIZAlgorithmKit::stateOf(notification)) onAlgorithmState(*state);
  }
}

void SGDTSC::observeAlgorithmState() {
  // Registration happens on demand, when a request finds the kit already preparing and so has no
  // completion of its own to wait for.
  if (isAddNotification_) return;
  isAddNotification_ = true;
  auto& center = pf::NotificationCenter::defaultCenter();
  // An earlier init's registration is replaced, so each state arrives once.
  center.removeObserver(this, kVOVNotificationAlgorithmState, nullptr);
  std::weak_ptr<SGDTSC> weak = weakSelf();
  center.addObserver(this, kVOVNotificationAlgorithmState, nullptr, [weak](const pf::Notification& n) {
    if (auto self = weak.lock()) self->didReceiveNotification(n);
  });
}

// Settles what is waiting for the kit. Ready starts the waiting roads and completes the
// transaction-code and prepare requests. Not started or failed reports failure to those two, while
// a waiting road gets a fresh preparation instead of an error. Other states, such as preparing,
// change nothing.
void SGDTSC::onAlgorithmState(std::int64_t state) {
  if (state == DIVIZAlgorithmKit::kStateReady) {
    // Only roads with a request waiting start generating.
    for (Road which : {Road::QR, Road::Digit}) {
      if (!road(which).generating && road(which).pending) roadAlgorithmIsReady(which);
    }
    finishTSCRequest(state);
    finishPrepareRequest(state);
  } else if (state == DIVIZAlgorithmKit::kStateNotStarted || state == DIVIZAlgorithmKit::kStateFailed) {
    finishTSCRequest(state);
    finishPrepareRequest(state);
    if ((qrRoad_.pending && !qrRoad_.generating) || (digitRoad_.pending && !digitRoad_.generating)) {
      auto kit = DIVIZAlgorithmKit::sharedInstance();
      setKitHost(*kit, context_);
      // The completion is empty because the road stays pending and the new outcome comes back to
      // this method as a state notification.
      kit->initAlgorithm(SGDDID::context(), [](std::int64_t) {});
    }
  }
}

// ---- The QR and digit roads --------------------------------------------------

void SGDTSC::generateDigitCodeWithbusinessType(const std::string& businessType,
                                               const std::string& externalId,
                                               CodeBlock completiongBlock) {
  PF_DCHECK_ON_MAIN_THREAD();
  // The list is nil because roadAlgorithmIsReady asks for the digit bit alone on this road and
  // never reads one.
  generateOnRoad(Road::Digit, pf::Value(), businessType, externalId, std::move(completiongBlock));
}

void SGDTSC::instanceGenerateQRCode(const pf::Value& codeSupport, const std::string& businessType,
                                    const std::string& externalId, CodeBlock completiongBlock) {
  PF_DCHECK_ON_MAIN_THREAD();
  generateOnRoad(Road::QR, codeSupport, businessType, externalId, std::move(completiongBlock));
}

void SGDTSC::generateOnRoad(Road which, const pf::Value& codeSupport, const std::string& businessType,
                            const std::string& externalId, CodeBlock completion) {
  // Each road has one slot: a new request takes over from the previous one, even when the init
  // check below then refuses it.
  road(which).completion = std::move(completion);
  if (!SGDTSC::isInitFinished()) {
    callRoadBlock(which, codeError("makeCodeError"), pf::Value());
    return;
  }
  // The list as it was asked for, whatever the caller does with its own
  // meanwhile.
  pf::Value list = codeSupport.copy();
  // With a token at hand the road starts before this call returns; otherwise it starts when the
  // login succeeds. Both steps may use the plain this pointer because withUserToken runs them
  // either directly or while holding the instance.
  withUserToken(
      businessType, externalId, [this, which, list, businessType] { startRoad(which, list, businessType); },
      [this, which] { callRoadBlock(which, codeError("loginFailed"), pf::Value()); });
}

void SGDTSC::startRoad(Road which, const pf::Value& codeSupport, const std::string& businessType) {
  // The digit road leaves the list alone, as its kind of code is fixed. The field is shared with
  // the transaction-code request, which writes it in continueTSCRequest.
  if (which == Road::QR) codeSupport_ = codeSupport;
  road(which).businessType = businessType;
  // Raised before loadRoad, because the kit's completion and the state handler both pass over a
  // road that is not pending.
  road(which).pending = true;
  loadRoad(which);
}

// A ready kit generates at once. One that is preparing leaves the pending flag for
// onAlgorithmState to find. In other states a preparation is started here, and its completion
// carries the road on.
void SGDTSC::loadRoad(Road which) {
  auto kit = DIVIZAlgorithmKit::sharedInstance();
  switch (kit->algorithmState()) {
    case DIVIZAlgorithmKit::kStateReady:
      roadAlgorithmIsReady(which);
      break;
    case DIVIZAlgorithmKit::kStatePreparing:
      observeAlgorithmState();
      break;
    default: {
      setKitHost(*kit, context_);
      std::weak_ptr<SGDTSC> weak = weakSelf();
      // The kit keeps this block and calls it at every later preparation;
      // only a request of the road still waiting goes on.
      auto ready = [weak, which](std::int64_t state) {
        auto self = weak.lock();
        // If the state observer is registered too, both paths can see the same ready state. The
        // first clears pending in roadAlgorithmIsReady, so the second finds nothing to do and the
        // codes are made once.
        if (!self || state != DIVIZAlgorithmKit::kStateReady || !self->road(which).pending) return;
        self->roadAlgorithmIsReady(which);
      };
      if (which == Road::Digit) {
        kit->initDigitAlgorithm(SGDDID::context(), ready);
      } else {
        kit->initAlgorithm(SGDDID::context(), ready);
      }
      break;
    }
  }
}

void SGDTSC::roadAlgorithmIsReady(Road which) {
  RoadState& r = road(which);
  // Both flags change before the kit is called, so a ready state arriving during generation does
  // not start the road again.
  r.generating = true;
  r.pending = false;
  std::weak_ptr<SGDTSC> weak = weakSelf();
  const bool digit = which == Road::Digit;
  // The digit road passes kSGDTSCSupportDigit whatever the stored list says. The QR road converts
  // its list, so a nil list asks for all three kinds.
  generateCodes(digit, r.businessType, digit ? kSGDTSCSupportDigit : arrayToCodeSupport(codeSupport_),
                [weak, which](const pf::Value& result) {
                  if (auto self = weak.lock()) self->loadRoadView(which, result);
                });
}

void SGDTSC::loadRoadView(Road which, const pf::Value& codeInfo) {
  if (which == Road::QR) {
    loadQRCodeView(codeInfo);
  } else {
    loadDigitCodeView(codeInfo);
  }
}

void SGDTSC::loadDigitCodeView(const pf::Value& codeInfo) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!digitCodeManager_) return;
  digitCodeManager_->setRefreshTime(refreshTime_);
  digitCodeManager_->setUserTokenType(digitRoad_.businessType);
  std::weak_ptr<SGDTSC> weak = weakSelf();
  digitCodeManager_->startView(
      [weak](const pf::ErrorPtr& error, const pf::Value& result) {
        // The caller gets either an error or a result: whatever accompanies an error is replaced
        // by nil.
        if (auto self = weak.lock()) self->callRoadBlock(Road::Digit, error, error ? pf::Value() : result);
      },
      codeInfo);
}

void SGDTSC::loadQRCodeView(const pf::Value& codeInfo) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!qrCodeManager_) return;
  // The road's stored business type is used, not one carried with the codes, so the view follows
  // the latest request that was started.
  qrCodeManager_->setUserTokenType(qrRoad_.businessType);
  std::weak_ptr<SGDTSC> weak = weakSelf();
  qrCodeManager_->startView(
      [weak](const pf::ErrorPtr& error, const pf::Value& result) {
        if (auto self = weak.lock()) self->callRoadBlock(Road::QR, error, error ? pf::Value() : result);
      },
      codeInfo, codeSupport_);
}

void SGDTSC::callRoadBlock(Road which, const pf::ErrorPtr& error, const pf::Value& result) {
  // Copied rather than taken, so each further report from the view reaches the same block until a
  // new request replaces it or logout clears it. The copy also keeps the running block alive if it
  // starts a request that overwrites the field.
  CodeBlock block = road(which).completion;
  if (block) block(error, result);
}

// ---- Steps every request shares ------------------------------------------------

void SGDTSC::withUserToken(const std::string& businessType, const std::string& externalId,
                           std::function<void()> next, std::function<void()> loginFailed) {
  // A stored token means no login at all, and externalId then goes unused. Without one, the rest
  // of the request waits inside the login's completion block.
  if (userTokenByType(businessType)) {
    next();
    return;
  }
  std::weak_ptr<SGDTSC> weak = weakSelf();
  loginCodeType(externalId, businessType,
                [weak, next = std::move(next), loginFailed = std::move(loginFailed)](pf::ErrorPtr error) {
                  // The steps reach this instance through `this`: only while it lives.
                  auto self = weak.lock();
                  if (!self) return;
                  if (error) {
                    loginFailed();
                  } else {
                    next();
                  }
                });
}

// The token is looked up here and not carried over from withUserToken, because the kit's
// preparation may lie between the two and a logout may have removed it. In that case the kit
// receives an empty optional. The time string is likewise taken at the moment of generation.
void SGDTSC::generateCodes(bool digit, const std::string& businessType, std::int64_t support,
                           std::function<void(const pf::Value&)> done) {
  auto kit = DIVIZAlgorithmKit::sharedInstance();
  if (digit) {
    kit->generateDigitDynamicCode(VSECDevice::deviceId(), VsecTokenGenUtil::getCurrTimeStr(),
                                  userTokenByType(businessType), businessType, partnerCode(), support,
                                  std::move(done));
  } else {
    kit->generateDynamicCode(VSECDevice::deviceId(), VsecTokenGenUtil::getCurrTimeStr(),
                             userTokenByType(businessType), businessType, partnerCode(), support,
                             std::move(done));
  }
}

// True tells the caller to go on by itself; false means that finish will be called later with the
// kit's state. The flag and the method form a pair: finish must test and clear the same field that
// is passed as pending, as finishTSCRequest does with tscRequestPending_.
bool SGDTSC::kitReadyOrPrepare(bool& pending, void (SGDTSC::*finish)(std::int64_t)) {
  auto kit = DIVIZAlgorithmKit::sharedInstance();
  const std::int64_t state = kit->algorithmState();
  if (state == DIVIZAlgorithmKit::kStateReady) return true;
  // Raised before the preparation starts, so a completion that runs inside initAlgorithm already
  // finds the request waiting.
  pending = true;
  if (state == DIVIZAlgorithmKit::kStatePreparing) {
    // The kit refuses a new preparation now; its outcome arrives with the
    // state notification.
    observeAlgorithmState();
    return false;
  }
  setKitHost(*kit, context_);
  std::weak_ptr<SGDTSC> weak = weakSelf();
  // The state is passed on unfiltered, so finish also hears of failures. Repeated calls do no
  // harm, as finish returns when its pending flag is down.
  kit->initAlgorithm(SGDDID::context(), [weak, finish](std::int64_t s) {
    if (auto self = weak.lock()) ((*self).*finish)(s);
  });
  return false;
}

// ---- Transaction-code road and prepare ---------------------------------------

void SGDTSC::instanceGenerateTSCCode(const pf::Value& codeSupport, const std::string& businessType,
                                     const std::string& externalId, CodeBlock completiongBlock) {
  PF_DCHECK_ON_MAIN_THREAD();
  generateTSCCodeCompletionBlock_ = std::move(completiongBlock);
  // A result still on its way for the previous request is dropped from here until
  // didAlgorithmIsReady raises the flag again.
  tscAwaitingResult_ = false;
  if (!SGDTSC::isInitFinished()) {
    callTSCBlock(codeError("makeCodeError"), pf::Value());
    return;
  }
  pf::Value list = codeSupport.copy();
  withUserToken(
      businessType, externalId, [this, list, businessType] { continueTSCRequest(list, businessType); },
      [this] { callTSCBlock(codeError("loginFailed"), pf::Value()); });
}

void SGDTSC::continueTSCRequest(const pf::Value& codeSupport, const std::string& businessType) {
  // isDigitCodeAllowOnly() returns false, so the caller's list is used. Returning true there would
  // narrow every transaction-code request to the digit code.
  codeSupport_ = isDigitCodeAllowOnly() ? pf::Value::array({kSGDTSCCodeTypeDigit}) : codeSupport.copy();
  currentCodeType_ = businessType;
  // Answered once, by whichever comes first: the kit's completion or its
  // state notification.
  if (kitReadyOrPrepare(tscRequestPending_, &SGDTSC::finishTSCRequest)) didAlgorithmIsReady();
}

void SGDTSC::finishTSCRequest(std::int64_t state) {
  if (!tscRequestPending_) return;
  // Cleared before the answer goes out, so a block that makes a new request can raise the flag
  // again without this call undoing it.
  tscRequestPending_ = false;
  if (state == DIVIZAlgorithmKit::kStateReady) {
    didAlgorithmIsReady();
  } else {
    callTSCBlock(codeError("makeCodeError"), pf::Value());
  }
}

void SGDTSC::didAlgorithmIsReady() {
  const std::int64_t bits = arrayToCodeSupport(codeSupport_);
  // Raised before any codes are asked for, because the last branch below calls didTSCCodeGenerated
  // directly and the result would be dropped with the flag down.
  tscAwaitingResult_ = true;
  std::weak_ptr<SGDTSC> weak = weakSelf();
  auto done = [weak](const pf::Value& result) {
    if (auto self = weak.lock()) self->didTSCCodeGenerated(result);
  };
  // The order of the list matters, not just its content. Digit, QR goes to the kit's digit
  // generator and QR, Digit to the general one, both with the same two bits. The count test comes
  // first so that at(0) is not reached for an empty list.
  const bool digitFirst = codeSupport_.count() > 0 && codeSupport_.at(0).intValue() == kSGDTSCCodeTypeDigit;
  if (digitFirst || (bits & (kSGDTSCSupportQR | kSGDTSCSupportBar)) != 0) {
    generateCodes(digitFirst, currentCodeType_, bits, done);
  } else {
    // A list naming no code the script makes: the script would never
    // answer, so the request is answered at once with no codes.
    didTSCCodeGenerated(pf::Value::dictionary());
  }
}

void SGDTSC::didTSCCodeGenerated(const pf::Value& result) {
  // The first result answers the request; lowering the flag makes any further one return here.
  if (!tscAwaitingResult_) return;
  tscAwaitingResult_ = false;
  pf::Value codes = pf::Value::dictionary();
  pf::Value bar = result.get(kDIVIZAlgorithmTypeBarCode);
  pf::Value qr = result.get(kDIVIZAlgorithmTypeQRCode);
  pf::Value digit = result.get(kDIVIZAlgorithmTypeDigitCode);
  // Keys are the numeric code types written as text, and a kind that was not produced has no key
  // at all. An empty result therefore reaches the caller as an empty dictionary with a null error.
  if (!bar.isNil()) codes.set(std::to_string(kSGDTSCCodeTypeBar), bar);
  if (!qr.isNil()) codes.set(std::to_string(kSGDTSCCodeTypeQR), qr);
  if (!digit.isNil()) codes.set(std::to_string(kSGDTSCCodeTypeDigit), digit);
  callTSCBlock(nullptr, codes);
}

void SGDTSC::callTSCBlock(const pf::ErrorPtr& error, const pf::Value& result) {
  CodeBlock block = generateTSCCodeCompletionBlock_;
  if (block) block(error, result);
}

// Needs neither a finished init nor a user token, since it only brings the kit to its ready state.
// If the kit is there already, the block gets true before this call returns.
void SGDTSC::prepareForGenerateSTCCode(ReadyBlock completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  prepareCompletionBlock_ = std::move(completion);
  if (kitReadyOrPrepare(prepareRequestPending_, &SGDTSC::finishPrepareRequest)) {
    ReadyBlock block = prepareCompletionBlock_;
    if (block) block(true);
  }
}

void SGDTSC::finishPrepareRequest(std::int64_t state) {
  if (!prepareRequestPending_) return;
  prepareRequestPending_ = false;
  ReadyBlock block = prepareCompletionBlock_;
  // Any state other than ready counts as failure and gives false. The block is read from the
  // field, so after overlapping prepare calls the latest block gets the single answer.
  if (block) block(state == DIVIZAlgorithmKit::kStateReady);
}

}  // namespace vsec
