/*
 * Passes start and event calls unchanged to the static functions of analytics::YWStat, and reads
 * the debug switch afresh from the YWStatConfig singleton on each call, so the adapter holds no
 * state.
 */
#include "app/screens/YoowaAnalytics.h"

#include "analytics/YWStat.h"
#include "analytics/YWStatConfig.h"

namespace app {

void YoowaAnalytics::startWithAppkey(const yoowa::Text& appkey) {
  analytics::YWStat::startWithAppkey(appkey);
}

void YoowaAnalytics::trackCustomKeyValueEvent(const yoowa::Text& eventId, const pf::Value& props,
                                              const yoowa::Text& appkey, bool isRealTime) {
  analytics::YWStat::trackCustomKeyValueEvent(eventId, props, appkey, isRealTime);
}

bool YoowaAnalytics::debugEnable() const {
  return analytics::YWStatConfig::getInstance().debugEnable();
}

}  // namespace app
