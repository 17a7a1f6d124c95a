#include "analytics/YWStatHelper.h"

#include <ctime>

#include "analytics/YWStatPasteboard.h"
#include "analytics/YWStatRuntime.h"
#include "analytics/internal/Log.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"

namespace analytics {
namespace {

constexpr const char* kDeviceTokenType = "cpDeviceToken";

// Day of the year (0 to 365) of a time in the local calendar.
int localDayOfYear(std::uint32_t secondsSince1970) {
  std::time_t secs = static_cast<std::time_t>(secondsSince1970);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm.tm_yday;
}

}  // namespace

std::shared_ptr<YWStatUser> YWStatLoadCurrentUser() {
  std::shared_ptr<YWStatUserStore> store = YWStatRuntime::current().userStore();
  if (!store) return nullptr;
  return store->loadUser();
}

YWStatHelper& YWStatHelper::getInstance() { return YWStatRuntime::current().helper(); }

YWStatHelper::YWStatHelper(YWStatRuntime& runtime) : runtime_(runtime), env_(YWStatCollectEnv()) {}

bool YWStatHelper::checkYWStatEnable() const {
  if (enabled_.load()) return true;
  internal::debugLog("YWStat is not enabled , because of the online config");
  return false;
}

std::shared_ptr<const YWStatUser> YWStatHelper::getUser() {
  // The store is asked outside the lock: its load waits on the store queue,
  // whose work (encoding an event) may be waiting for this lock. One load
  // answers every caller that finds it running, except a caller that the
  // load itself may be waiting for (on the store queue): that one loads in
  // place rather than wait for itself.
  const std::shared_ptr<YWStatUserStore> store = runtime_.userStore();
  const bool mayWait = store && store->mayWaitForLoad();
  bool loadHere = false;
  bool ownsLoad = false;
  {
    pf::MutexLock lock(mutex_);
    if (!user_ && store) {
      if (loading_ && mayWait) {
        while (loading_) loaded_.wait(mutex_);
      } else {
        loadHere = true;
        ownsLoad = !loading_;
        loading_ = true;
      }
    }
  }
  std::shared_ptr<YWStatUser> fromStore;
  if (loadHere) fromStore = store->loadUser();
  pf::MutexLock lock(mutex_);
  if (ownsLoad) {
    loading_ = false;
    loaded_.notifyAll();
  }
  if (!user_) user_ = std::move(fromStore);
  if (!user_) return nullptr;
  const auto now = static_cast<std::uint32_t>(pf::Clock::now());
  const std::uint32_t tag = user_->tagTime;
  const int before = user_->userType;
  // Only the day of the year counts, not the year.
  if (now > tag && localDayOfYear(now) != localDayOfYear(tag)) {
    user_->userType = YWStatUser::kNewDay;
  }
  if (user_->appVer != env_->app_version) {
    user_->userType |= YWStatUser::kAppVersionChanged;
    user_->appVer = env_->app_version;
  }
  if (user_->userType != before) {
    user_->tagTime = now;
    // Stored under the lock, so that the store sees the updates in order.
    if (std::shared_ptr<YWStatUserStore> store = runtime_.userStore()) store->storeUser(*user_);
  }
  return std::make_shared<const YWStatUser>(*user_);
}

std::string YWStatHelper::fetchSSIDInfo() const {
  std::string ssid = "Not Found";
  std::string bssid = "Not Found";
  if (std::shared_ptr<YWStatWiFiInfoSource> source = runtime_.wiFiInfoSource()) {
    std::vector<std::string> interfaces = source->supportedInterfaces();
    if (!interfaces.empty()) {
      pf::Value info = source->currentNetworkInfo(interfaces.front());
      if (pf::Value v = info.get("SSID"); v.isString()) ssid = v.string();
      if (pf::Value v = info.get("BSSID"); v.isString()) bssid = v.string();
    }
  }
  return getJson(pf::Value::dictionary({{"ss", pf::Value(ssid)}, {"bs", pf::Value(bssid)}}));
}

std::string YWStatHelper::getJson(const pf::Value& object) {
  if (!pf::JSONSerialization::isValidJSONObject(object)) {
    pf::log("error json format");
    return "";
  }
  pf::ErrorPtr error;
  std::string text = pf::JSONSerialization::write(object, &error);
  return error ? std::string() : text;
}

std::string YWStatHelper::getMid() {
  Text token = YWStatPasteboard::get(kDeviceTokenType);
  if (!token || token->empty()) return "0";
  return *token;
}

void YWStatHelper::saveMid(const std::string& token) { YWStatPasteboard::set(kDeviceTokenType, token); }

}  // namespace analytics
