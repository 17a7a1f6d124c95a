// vsec::SGDDID — the security SDK's entry point: the host application
// initialises it first with the security context (service URL, application
// id and key, partner code, mode switches); every other kit reads that
// context back through SGDDID::context() and the device id through
// VSECDevice::deviceId().
//
// Initialisation is complete once a device id is known (VSECDevice). Its
// outcome reaches the caller's block and the notification
// "VSECSecurityNotificationInitCompletion" (object: the SGDDID instance;
// user info {"error": the error} on failure), both on the main thread.
//
// The one instance lives in vsec::VsecRuntime; the class operations forward
// to it. Main thread only, except context(), which the fingerprint reads from
// a global queue.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace vsec {

// Keys of the security context.
inline constexpr const char* VSECSecurityContextHostURL = "VSECSecurityContextHostURL";
inline constexpr const char* VSECSecurityContextAppId = "VSECSecurityContextAppId";
inline constexpr const char* VSECSecurityContextAppKey = "VSECSecurityContextAppKey";
inline constexpr const char* VSECSecurityContextPartnerCodeKey = "VSECSecurityContextPartnerCodeKey";
inline constexpr const char* VSECSecurityContextSDKTypeKey = "VSECSecurityContextSDKTypeKey";
inline constexpr const char* VSECSecurityContextSDKTestMode = "VSECSecurityContextSDKTestMode";
inline constexpr const char* VSECSecurityContextSDKSimulateMode = "VSECSecurityContextSDKSimulateMode";

inline constexpr const char* VSECSecurityNotificationInitCompletion = "VSECSecurityNotificationInitCompletion";

class SGDDID : public std::enable_shared_from_this<SGDDID> {
  struct Tag {};

 public:
  using InitCompletionBlock = std::function<void(const pf::ErrorPtr& error)>;
  using UninitCompletionBlock = std::function<void(const pf::Value& object)>;

  // ---- class operations ----
  static std::shared_ptr<SGDDID> sharedInstance();
  // Lets go of the shared instance (which lets go of VSECDevice's); the next
  // sharedInstance() makes a new one.
  static void destorySharedInstance();
  // "4.1"
  static std::string version();
  // Initialises with `context` (a dictionary; nil keeps the stored context).
  static void init(const pf::Value& context, InitCompletionBlock completionBlock);
  static bool isInitFinished();
  // Uninitialises, then destroys the shared instance; `completionBlock` is
  // called with nil on the next turn of the main loop.
  static void uninit(UninitCompletionBlock completionBlock);
  // Normalises and stores `context` without initialising.
  static void setContext(const pf::Value& context);
  // The stored, normalised context; nil before any was set. Any thread.
  static pf::Value context();
  // The default device-id service URL (VsecDeviceIdConfig: a setting).
  static std::string defaultServiceURL();

  explicit SGDDID(Tag);
  ~SGDDID();
  SGDDID(const SGDDID&) = delete;
  SGDDID& operator=(const SGDDID&) = delete;

  // ---- the instance's operations (the class operations forward here) ----
  void initWithContext(const pf::Value& context, InitCompletionBlock completionBlock);
  void uninitInstance(UninitCompletionBlock completionBlock);
  void storeContext(const pf::Value& context);
  pf::Value contextValue() const;
  bool initFinished() const { return isInitFinished_; }
  // Completes the initialisation: sets the state, calls the block, posts the
  // notification.
  void didInitCompletion(const pf::ErrorPtr& error);

  const InitCompletionBlock& initCompletionBlock() const { return initCompletionBlock_; }
  const UninitCompletionBlock& uninitCompletionBlock() const { return uninitCompletionBlock_; }

 private:
  bool isInitFinished_ = false;
  mutable pf::Mutex contextMutex_;
  // Replaced whole by storeContext, never changed in place.
  pf::Value context_ PF_GUARDED_BY(contextMutex_);
  InitCompletionBlock initCompletionBlock_;
  UninitCompletionBlock uninitCompletionBlock_;
};

}  // namespace vsec
