// What the SDK needs of the analytics SDK: starting it with an app key and
// reporting one custom event. The analytics library installs its own
// implementation at start-up; until then a recording one stands in, so that
// registration's calls can be seen.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"
#include "yoowa/YWProperty.h"

namespace yoowa {

class YWStat {
 public:
  virtual ~YWStat() = default;
  virtual void startWithAppkey(const Text& appkey) = 0;
  virtual void trackCustomKeyValueEvent(const Text& eventId, const pf::Value& props,
                                        const Text& appkey, bool isRealTime) = 0;
  // The analytics settings' diagnostic switch, which the SDK's callers share.
  virtual bool debugEnable() const { return false; }

  // The implementation in force (a RecordingYWStat until one is installed).
  static std::shared_ptr<YWStat> current();
  // Null puts a fresh RecordingYWStat back.
  static void install(std::shared_ptr<YWStat> stat);
};

// Records every call; thread-safe.
class RecordingYWStat final : public YWStat {
 public:
  struct Call {
    std::string operation;  // "startWithAppkey" or "trackCustomKeyValueEvent"
    Text eventId;
    Text appkey;
    bool isRealTime = false;
    pf::Value props;
  };
  void startWithAppkey(const Text& appkey) override;
  void trackCustomKeyValueEvent(const Text& eventId, const pf::Value& props, const Text& appkey,
                                bool isRealTime) override;
  bool debugEnable() const override;
  void setDebugEnable(bool on);
  std::vector<Call> calls() const;

 private:
  mutable pf::Mutex mutex_;
  std::vector<Call> calls_ PF_GUARDED_BY(mutex_);
  bool debug_ PF_GUARDED_BY(mutex_) = false;
};

}  // namespace yoowa
