// The Yoowa SDK's statistics reach the real analytics SDK through this
// adapter: the app host installs it (yoowa::YWStat::install) before it
// registers with Yoowa, so that registration starts the analytics facade and
// every background entry reports "onBackground_YW" through it. The two SDKs
// never link each other; only the app host knows both.
#pragma once

#include "yoowa/YWStat.h"

namespace app {

class YoowaAnalytics final : public yoowa::YWStat {
 public:
  void startWithAppkey(const yoowa::Text& appkey) override;
  void trackCustomKeyValueEvent(const yoowa::Text& eventId, const pf::Value& props,
                                const yoowa::Text& appkey, bool isRealTime) override;
  // The analytics settings' own switch.
  bool debugEnable() const override;
};

}  // namespace app
