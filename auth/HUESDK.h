// HUESDK — the trusted-device authorisation SDK's facade: its class-level
// app id, app key and service URL, its one shared instance, initialisation,
// transaction confirmation, the device-binding query, unbinding, and the
// decoding of scanned authorisation codes.
//
// The facade forwards the work to a replaceable service (HUESDKService). Its
// default is the scriptable stand-in of sim/hue; the SDK's own service
// replaces it with setService. Whatever thread the service answers on, every
// completion runs on the main queue, once; the facade applies the reply rules
// (a reply object {status, message, data}, status 0 for success).
//
// The app key is a secret: it is kept, handed to the service, never logged.
// Any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace auth {

// The work behind the facade. Each call answers at most once, on any thread,
// with the service's reply object (a dictionary) or an error.
class HUESDKService {
 public:
  using Reply = std::function<void(pf::Value reply, pf::ErrorPtr error)>;
  virtual ~HUESDKService() = default;
  virtual void initSDK(std::function<void()> done) = 0;
  virtual void auth(const std::string& systemAccount, const std::string& systemNo,
                    const std::string& description, const std::string& businessInfo,
                    Reply reply) = 0;
  virtual void isBound(const std::string& systemAccount, const std::string& systemNo,
                       Reply reply) = 0;
  virtual void unbind(const std::string& systemAccount, const std::string& systemNo,
                      Reply reply) = 0;
  // False (and no answer ever) when `text` is not an authorisation code.
  virtual bool decode(const std::string& text, Reply reply) = 0;
};

// The error domain of replies whose status is not 0 (code: the status,
// user information: "message").
inline constexpr const char* kHUESDKErrorDomain = "HUESDKErrorDomain";

class HUESDK : public std::enable_shared_from_this<HUESDK> {
 public:
  using ResultBlock = std::function<void(pf::Value result, pf::ErrorPtr error)>;
  using TextBlock = std::function<void(std::optional<std::string> text, pf::ErrorPtr error)>;

  static void setDefaultAppId(std::string appId);
  static void setDefaultAppKey(std::string appKey);
  // The authorisation service's base URL (into HUEGlobalConf).
  static void setAppURL(std::string url);
  static std::string defaultAppId();
  static std::string defaultAppKey();
  static std::string appURL();

  // The service the facade forwards to; null puts the default back.
  static void setService(std::shared_ptr<HUESDKService> service);
  static std::shared_ptr<HUESDKService> service();

  // The shared facade, made on first use with hasInit false.
  static std::shared_ptr<HUESDK> sharedInstance();

  bool hasInit() const PF_EXCLUDES(mutex_);

  // Starts initialisation; `completed` (may be empty) runs once it has
  // finished, and hasInit is true from then on.
  void initSDKCompletedBlock(std::function<void()> completed) PF_EXCLUDES(mutex_);
  // Confirms a transaction: (reply object, null) on status 0, else (nil, error).
  void authVithSystemAccount(const std::string& systemAccount, const std::string& systemNo,
                             const std::string& description, const std::string& businessInfo,
                             ResultBlock completeBlock);
  // (message, error when status is not 0) for a reply; (nothing, error) when
  // the request failed.
  void isBindWithCurrentDeviceWithSystemAccount(const std::string& systemAccount,
                                                const std::string& systemNo,
                                                TextBlock completeBlock);
  // (message, null) on status 0, else (nothing, error).
  void userUnBindDeviceWithSystemAccount(const std::string& systemAccount,
                                         const std::string& systemNo, TextBlock completeBlock);
  // A code: later, once, either an error whose user information holds
  // "message" or a result holding "message". Not a code: never called.
  void decodingWithTSC(const std::string& text, ResultBlock completeBlock);

  HUESDK() = default;

 private:
  mutable pf::Mutex mutex_;
  bool hasInit_ PF_GUARDED_BY(mutex_) = false;
  std::function<void()> initCompleted_ PF_GUARDED_BY(mutex_);
};

}  // namespace auth
