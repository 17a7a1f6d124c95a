/*
 * Builds the JSON text that every event kind shares. The constructor stamps the time, and
 * toJsonString later gathers the configuration, environment and user from the current runtime,
 * writes the common keys, and lets the subclass add its own through encode. The time therefore
 * belongs to the event's creation, while the index and the other shared facts belong to the moment
 * of encoding.
 */
#include "analytics/YWStatEvent.h"

#include <cmath>

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatHelper.h"
#include "analytics/YWStatRuntime.h"
#include "platform/foundation/Clock.h"

namespace analytics {

void YWStatPutText(const pf::Value& dict, const char* key, const Text& text) {
  if (text) dict.set(key, pf::Value(*text));
}

YWStatEvent::YWStatEvent() {
  const double now = pf::Clock::now();
  // A clock at or before 1970 gives 0, which also keeps a negative value out of the unsigned
  // conversion.
  ts = now > 0 ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::trunc(now))) : 0;
}

std::string YWStatEvent::toJsonString(bool count) {
  YWStatRuntime& runtime = YWStatRuntime::current();
  YWStatConfig& config = runtime.config();
  YWStatHelper& helper = runtime.helper();
  std::shared_ptr<const YWStatEnv> env = helper.getEnv();

  pf::Value dict = pf::Value::dictionary();
  Text key = config.appkey();
  // A key set on the event itself wins over the configured one.
  if (appkey) key = appkey;
  const std::int64_t index = runtime.eventIndex(count);
  dict.set("ts", pf::Value(static_cast<std::int64_t>(ts)));
  dict.set("si", pf::Value(static_cast<std::int64_t>(sid)));
  dict.set("idx", pf::Value(index));
  const std::int32_t type = getType();
  // The session-environment event writes these keys itself, most of them inside its nested "ev"
  // object.
  if (type != 2) {
    dict.set("sv", pf::Value(env->sdk_version));
    std::shared_ptr<const YWStatUser> user = helper.getUser();
    dict.set("ut", pf::Value(static_cast<std::int32_t>(user ? user->userType : 0)));
    YWStatPutText(dict, "ch", config.channel());
    dict.set("av", pf::Value(env->app_version));
  }
  dict.set("mc", pf::Value(YWStatHelper::getMacAddress()));
  YWStatPutText(dict, "cui", config.customerUserID());
  YWStatPutText(dict, "cav", config.customerAppVersion());
  dict.set("ui", pf::Value(env->deviceid));
  YWStatPutText(dict, "ifa", config.ifa());
  Text mid = config.pushDeviceToken();
  dict.set("mid", pf::Value(mid ? *mid : std::string("none")));
  YWStatPutText(dict, "ifv", env->ifv);
  dict.set("et", pf::Value(type));
  YWStatPutText(dict, "ky", key);
  // Runs after the common keys, so a kind that writes the same name replaces the common value, as
  // the error event does with "ut".
  encode(dict);
  return YWStatHelper::getJson(dict);
}

}  // namespace analytics
