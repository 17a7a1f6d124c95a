/*
 * Fetches user tokens, one per business type, and renews them on a timer that stops in the
 * background. Application notifications lead to startTimer or stopTimer; a timer pass calls
 * requestUserToken for the types in the table, and the answer comes back through the delegate
 * methods, which update the entry and post a success or failure notification. The table and the
 * request models are keyed by the same business type. The callbacks given to the timer, the run
 * loop and the notification center hold the kit weakly, so they don't keep it alive.
 */
#include "VsecSecurity/tsc/codes/PGSSDCUserTokenKit.h"

#include <cmath>

#include "VsecSecurity/net/PGSSDCLocalization.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "VsecSecurity/tsc/codes/internal/CodeSources.h"
#include "VsecSecurity/tsc/codes/internal/ErrorValue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/UIKitConstants.h"

namespace vsec {
namespace {

constexpr const char* kBusinessTypeKey = "businessType";
constexpr const char* kErrorKey = "error";

// The runtime's slot for the shared kit, so that it can be dropped alone.
struct SharedKit {
  std::shared_ptr<PGSSDCUserTokenKit> kit;
};

SharedKit& sharedSlot() {
  return *VsecRuntime::current().shared<SharedKit>([] { return std::make_shared<SharedKit>(); });
}

// Rounded down, so a difference can be off by almost a second: 10.9 to 11.1 counts as 1.
std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::floor(pf::Clock::now())); }

}  // namespace

std::shared_ptr<PGSSDCUserTokenKit> PGSSDCUserTokenKit::sharedInstance() {
  SharedKit& slot = sharedSlot();
  if (!slot.kit) slot.kit = create();
  return slot.kit;
}

void PGSSDCUserTokenKit::destorySharedInstance() {
  // Holds the kit until the slot is empty, so its destructor runs at the end of this call with no
  // shared kit in place. If someone else holds the kit, it lives on and keeps observing.
  std::shared_ptr<PGSSDCUserTokenKit> old = std::move(sharedSlot().kit);
  sharedSlot().kit = nullptr;
}

// Observers are added here, not in the constructor, because a weak pointer to the kit can be had
// once make_shared has returned. The raw pointer is the key by which the destructor removes them.
std::shared_ptr<PGSSDCUserTokenKit> PGSSDCUserTokenKit::create() {
  auto kit = std::make_shared<PGSSDCUserTokenKit>(Tag{});
  std::weak_ptr<PGSSDCUserTokenKit> weak = kit;
  auto& center = pf::NotificationCenter::defaultCenter();
  for (const char* name : {pf::kApplicationDidEnterBackgroundNotification,
                           pf::kApplicationWillEnterForegroundNotification}) {
    center.addObserver(kit.get(), name, nullptr, [weak](const pf::Notification& n) {
      if (auto self = weak.lock()) self->didReceiveNotification(n);
    });
  }
  return kit;
}

PGSSDCUserTokenKit::PGSSDCUserTokenKit(Tag) {}

PGSSDCUserTokenKit::~PGSSDCUserTokenKit() {
  pf::NotificationCenter::defaultCenter().removeObserver(this);
  if (bgTimer_) bgTimer_->invalidate();
  if (pendingStart_ && pendingStartLoop_) pendingStartLoop_->cancelPerform(*pendingStart_);
  for (auto& [type, model] : bindUserModelDic_) model->cancelRequest();
}

void PGSSDCUserTokenKit::refreshUserToken(const std::string& businessType) {
  PF_DCHECK_ON_MAIN_THREAD();
  // requestUserToken itself doesn't need an entry; without one it gives the model no user id.
  if (userTokenContext_.count(businessType) == 0) return;
  requestUserToken(businessType);
}

void PGSSDCUserTokenKit::requestUserToken(const std::string& businessType) {
  PF_DCHECK_ON_MAIN_THREAD();
  std::optional<std::string> externalId;
  if (auto it = userTokenContext_.find(businessType); it != userTokenContext_.end() && it->second) {
    externalId = it->second->externalId();
  }
  // A reference into the map: a new type gets a null pointer here, and the assignment below stores
  // the model for later requests.
  std::shared_ptr<VOVBindUserModel>& model = bindUserModelDic_[businessType];
  if (model) {
    // The running request is cancelled before the fields change, and the model is reused, so a
    // type keeps one model.
    model->cancelRequest();
  } else {
    model = std::make_shared<VOVBindUserModel>();
    model->setDataSource(model);
    model->setResponseCheckPolicy(model);
    model->setDelegate(shared_from_this());
  }
  internal::CodeSources& sources = internal::CodeSources::current();
  const pf::Value security = sources.securityContext();
  model->setHostURL(internal::contextText(sources.tscContext(), "SGDTSCContextHostURL"));
  model->setDeviceId(sources.deviceId());
  model->setUserId(externalId);
  model->setUserTokenType(businessType);
  model->setPartnerCode(internal::contextText(security, "VSECSecurityContextPartnerCodeKey"));
  model->setAppId(internal::contextText(security, "VSECSecurityContextAppId"));
  model->sendRequest();
}

std::optional<std::string> PGSSDCUserTokenKit::userTokenByType(const std::string& businessType) const {
  auto it = userTokenContext_.find(businessType);
  if (it == userTokenContext_.end() || !it->second) return std::nullopt;
  return it->second->userToken();
}

void PGSSDCUserTokenKit::startTimer() {
  PF_DCHECK_ON_MAIN_THREAD();
  // With a timer running there is no second timer and no extra refresh pass.
  if (bgTimer_) return;
  std::weak_ptr<PGSSDCUserTokenKit> weak = weak_from_this();
  bgTimer_ = pf::RunLoop::current().addTimer(kRefreshInterval, true, [weak](pf::RunLoop::Timer&) {
    if (auto self = weak.lock()) self->didTimerCycle();
  });
  // The timer fires at once: one refresh pass now.
  didTimerCycle();
}

void PGSSDCUserTokenKit::stopTimer() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (bgTimer_) bgTimer_->invalidate();
  bgTimer_ = nullptr;
}

void PGSSDCUserTokenKit::didTimerCycle() {
  PF_DCHECK_ON_MAIN_THREAD();
  // The types are copied first, so the loop holds no iterator into the table should it change
  // while requests are sent.
  std::vector<std::string> types;
  for (const auto& [type, entry] : userTokenContext_) types.push_back(type);
  for (const std::string& type : types) requestUserToken(type);
}

// Meant for one call per stay in the background: it leaves startTime_ at 0, and a second call
// would return the clock's whole reading.
std::int64_t PGSSDCUserTokenKit::timeIntervalInBackground() {
  PF_DCHECK_ON_MAIN_THREAD();
  const std::int64_t elapsed = nowSeconds() - startTime_;
  startTime_ = 0;
  return elapsed;
}

std::optional<double> PGSSDCUserTokenKit::timerFireDate() const {
  if (!bgTimer_) return std::nullopt;
  return bgTimer_->fireDate();
}

void PGSSDCUserTokenKit::didReceiveNotification(const pf::Notification& notification) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (notification.name == pf::kApplicationDidEnterBackgroundNotification) {
    stopTimer();
    // A start still waiting from the last foreground return would run the
    // refresh in the background: drop it.
    if (pendingStart_ && pendingStartLoop_) pendingStartLoop_->cancelPerform(*pendingStart_);
    pendingStart_.reset();
    startTime_ = nowSeconds();
  } else if (notification.name == pf::kApplicationWillEnterForegroundNotification) {
    const std::int64_t elapsed = timeIntervalInBackground();
    // After 300 s away the start waits another 600, so the refresh falls 900 s after entering the
    // background. The largest value let through, 900, gives a delay of 0; from 901 on the start is
    // immediate.
    if (elapsed < kBackgroundThreshold) {
      // A second foreground notification would otherwise leave two starts queued.
      if (pendingStart_ && pendingStartLoop_) pendingStartLoop_->cancelPerform(*pendingStart_);
      std::weak_ptr<PGSSDCUserTokenKit> weak = weak_from_this();
      pendingStartLoop_ = &pf::RunLoop::current();
      pendingStart_ = pendingStartLoop_->perform(
          [weak] {
            if (auto self = weak.lock()) {
              // This id is used up; clearing it first keeps a later background entry from
              // cancelling with a stale one.
              self->pendingStart_.reset();
              self->startTimer();
            }
          },
          static_cast<double>(kRefreshInterval - static_cast<double>(elapsed)));
    } else {
      startTimer();
    }
  }
}

std::shared_ptr<VOVBindUserModel> PGSSDCUserTokenKit::bindUserModel(const std::string& businessType) const {
  auto it = bindUserModelDic_.find(businessType);
  return it == bindUserModelDic_.end() ? nullptr : it->second;
}

void PGSSDCUserTokenKit::modelDidRequestFinished(HMHTTPRequestModel& model, const pf::Value& result) {
  auto* bind = dynamic_cast<VOVBindUserModel*>(&model);
  // A model of another class yields no type, and the failure is then posted without one.
  const std::optional<std::string> type = bind ? bind->userTokenType() : std::nullopt;
  const pf::Value uid = result.isDictionary() ? result.get("uid") : pf::Value();
  // An answer without a token is no token: the entry keeps the one it has.
  if (!type || !uid.isString() || uid.string().empty()) {
    postFailed(type);
    return;
  }
  // Stored before the post, so observers that ask for the token get the new one. An entry removed
  // while the request ran is not made again.
  if (auto it = userTokenContext_.find(*type); it != userTokenContext_.end() && it->second) {
    it->second->setUserToken(uid.string());
  }
  pf::NotificationCenter::defaultCenter().post(kVOVNotificationRefreshTokenSuccess, this,
                                               pf::Value::dictionary({{kBusinessTypeKey, *type}}));
}

void PGSSDCUserTokenKit::modelDidRequestFailed(HMHTTPRequestModel& model, const pf::ErrorPtr&) {
  auto* bind = dynamic_cast<VOVBindUserModel*>(&model);
  postFailed(bind ? bind->userTokenType() : std::nullopt);
}

void PGSSDCUserTokenKit::postFailed(const std::optional<std::string>& businessType) {
  pf::Value info = pf::Value::dictionary(
      {{kErrorKey, internal::ErrorValue::wrap(pf::Error::withMessage(
                       "", 101, PGSSDCLocalization::localizationString("loginFailed")))}});
  // Left out when unknown, so an observer must expect a failure that names no business type.
  if (businessType) info.set(kBusinessTypeKey, *businessType);
  pf::NotificationCenter::defaultCenter().post(kVOVNotificationRefreshTokenFailed, this, info);
}

std::optional<std::string> PGSSDCUserTokenKit::businessTypeOf(const pf::Notification& notification) {
  const pf::Value v = notification.userInfo.isDictionary() ? notification.userInfo.get(kBusinessTypeKey) : pf::Value();
  if (!v.isString()) return std::nullopt;
  return v.string();
}

pf::ErrorPtr PGSSDCUserTokenKit::errorOf(const pf::Notification& notification) {
  if (!notification.userInfo.isDictionary()) return nullptr;
  return internal::ErrorValue::unwrap(notification.userInfo.get(kErrorKey));
}

}  // namespace vsec
