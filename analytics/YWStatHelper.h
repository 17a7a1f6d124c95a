// YWStatHelper — the analytics SDK's shared environment record, user record
// and enable switch, and the device questions that events ask (hardware
// address and IPv4 address of the Wi-Fi interface, the current Wi-Fi
// network, JSON text of a dictionary), the device token kept on the company
// pasteboard, and the upload's RC4 and gzip framing.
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
#include <string_view>

#include "analytics/YWStatEnv.h"
#include "analytics/YWStatTypes.h"
#include "analytics/YWStatUser.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace analytics {

class YWStatRuntime;

inline constexpr const char* kYWStatWiFiInterfaceSetting = "YWStatWiFiInterface";
// The collection server's key: its 32 characters are the RC4 key bytes as
// they stand (the text is not read as hexadecimal). Never logged.
inline constexpr const char* kYWStatRC4KeySetting = "YWStatRC4Key";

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

  // The upload's framing. RC4 under the collection key (the setting
  // "YWStatRC4Key", its ASCII bytes), in place, from a fresh state each call;
  // false, leaving the bytes as they were, when no key is set.
  static bool ChiperRC4(std::string& data);
  // The gzip stream of `data` (window bits 31, memory level 8, the output
  // growing 8192 bytes at a time) appended to `*out`; 0, or -1 (nothing
  // appended) for empty data, no result place or a zlib failure.
  static int GZip(std::string_view data, std::string* out);
  // The inflated bytes of a zlib or gzip stream (window bits 47) into
  // `*out`; 0, or -1 for empty data, no result place, a damaged or
  // unfinished stream.
  static int GUnzip(std::string_view data, std::string* out);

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
  // A load from the store is running on some thread; loaded_ is signalled
  // when it ends.
  bool loading_ PF_GUARDED_BY(mutex_) = false;
  pf::CondVar loaded_;
};

}  // namespace analytics
