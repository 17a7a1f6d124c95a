// YWStatHelper — the analytics SDK's shared environment record, user record
// and enable switch, and the device questions that events ask (hardware
// address and IPv4 address of the Wi-Fi interface, the current Wi-Fi
// network, JSON text of a dictionary), plus the device token kept on the
// company pasteboard.
//
// One per runtime (getInstance); made on first use, which collects the
// environment. Any thread: the environment never changes after collection,
// the switch is atomic, and the user update runs under the helper's lock.
//
// On Linux the interface that stands for the phone's Wi-Fi interface "en0"
// is named by the setting "YWStatWiFiInterface" (default "eth0").
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "analytics/YWStatEnv.h"
#include "analytics/YWStatTypes.h"
#include "analytics/YWStatUser.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace analytics {

class YWStatRuntime;

inline constexpr const char* kYWStatWiFiInterfaceSetting = "YWStatWiFiInterface";

class YWStatHelper {
 public:
  static YWStatHelper& getInstance();

  // Collects the environment; the user stays empty until getUser.
  explicit YWStatHelper(YWStatRuntime& runtime);
  YWStatHelper(const YWStatHelper&) = delete;
  YWStatHelper& operator=(const YWStatHelper&) = delete;

  std::shared_ptr<const YWStatEnv> getEnv() const { return env_; }
  // The current user after the new-day and version update (a copy); null
  // when the store has none.
  std::shared_ptr<const YWStatUser> getUser() PF_EXCLUDES(mutex_);

  bool YWStatEnableFlag() const { return enabled_.load(); }
  void setYWStatEnableFlag(bool on) { enabled_.store(on); }
  // The switch; when off, says so in the debug log.
  bool checkYWStatEnable() const;

  // The interface's hardware address "AA:BB:CC:DD:EE:FF", or the failure
  // text in its place.
  static std::string getMacAddress();
  // Whether the interface has an IPv4 address and is not a loopback.
  static bool isWiFiAvailable();
  // {"ss": network name, "bs": access point address} as JSON text; each
  // "Not Found" when unknown.
  std::string fetchSSIDInfo() const;
  // Compact JSON text of a dictionary or array; "" when it is not valid JSON.
  static std::string getJson(const pf::Value& object);

  // The device token on the company pasteboard ("cpDeviceToken"); "0" when
  // none or empty.
  static std::string getMid();
  static void saveMid(const std::string& token);

 private:
  YWStatRuntime& runtime_;
  const std::shared_ptr<const YWStatEnv> env_;
  std::atomic<bool> enabled_{false};
  pf::Mutex mutex_;
  std::shared_ptr<YWStatUser> user_ PF_GUARDED_BY(mutex_);
};

}  // namespace analytics
