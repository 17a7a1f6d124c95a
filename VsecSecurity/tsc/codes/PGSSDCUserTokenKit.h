// PGSSDCUserTokenKit — the token table of the transaction-code module: one
// entry per business type with the user's external id and, once the
// security service has answered "/rest/authority/userbind", the user token
// every dynamic code is computed from.
//
// Each answer is announced: "VOVNotificationRefreshTokenSuccess" when a
// token was received and stored, "VOVNotificationRefreshTokenFailed" when
// the request failed or its answer carries no token (the entry keeps its
// earlier token). The sender is the kit; read the business type and the
// error with businessTypeOf() and errorOf().
//
// From the application's first return from the background on, every token is
// requested again every 900 s while the application is in the foreground
// (pf::Clock time, on the main run loop). Until then only logins ask.
//
// One shared kit, held by the VsecRuntime. Main thread only: the facade's
// calls, the request callbacks, the application notifications and the timer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "VsecSecurity/net/HMHTTPRequestModel.h"
#include "VsecSecurity/net/VOVBindUserModel.h"
#include "VsecSecurity/tsc/codes/VOVTokenDicValue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

namespace vsec {

inline constexpr const char* kVOVNotificationRefreshTokenSuccess = "VOVNotificationRefreshTokenSuccess";
inline constexpr const char* kVOVNotificationRefreshTokenFailed = "VOVNotificationRefreshTokenFailed";

class PGSSDCUserTokenKit : public HMHTTPRequestModelDelegate,
                           public std::enable_shared_from_this<PGSSDCUserTokenKit> {
  struct Tag {};

 public:
  // Business type to entry, in the order the refresh walks it.
  using TokenTable = std::map<std::string, std::shared_ptr<VOVTokenDicValue>>;

  static constexpr double kRefreshInterval = 900;
  // A foreground return this many seconds or more after entering the
  // background refreshes at once.
  static constexpr std::int64_t kBackgroundThreshold = 901;

  // The one kit, made on first use (it then observes the application).
  static std::shared_ptr<PGSSDCUserTokenKit> sharedInstance();
  // Drops the shared kit; the next sharedInstance() makes a new one.
  static void destorySharedInstance();
  // A kit of its own, observing the application's background and foreground.
  static std::shared_ptr<PGSSDCUserTokenKit> create();

  explicit PGSSDCUserTokenKit(Tag);
  ~PGSSDCUserTokenKit() override;
  PGSSDCUserTokenKit(const PGSSDCUserTokenKit&) = delete;
  PGSSDCUserTokenKit& operator=(const PGSSDCUserTokenKit&) = delete;

  // Requests the type's token when the table has an entry for it.
  void refreshUserToken(const std::string& businessType);
  // Sends the type's request (cancelling its running one).
  void requestUserToken(const std::string& businessType);
  // The entry's token; nothing without an entry or token.
  std::optional<std::string> userTokenByType(const std::string& businessType) const;

  // The refresh schedule.
  void startTimer();
  void stopTimer();
  void didTimerCycle();
  // Whole seconds since startTime (which goes back to 0).
  std::int64_t timeIntervalInBackground();
  void didReceiveNotification(const pf::Notification& notification);

  // The table itself; the facade adds and removes entries in it.
  TokenTable& userTokenContext() { return userTokenContext_; }
  void setUserTokenContext(TokenTable table) { userTokenContext_ = std::move(table); }
  bool isTimerRunning() const { return bgTimer_ != nullptr; }
  // The refresh timer's next firing (pf::Clock monotonic), none when stopped.
  std::optional<double> timerFireDate() const;
  std::int64_t startTime() const { return startTime_; }
  // The type's request model, none before its first request.
  std::shared_ptr<VOVBindUserModel> bindUserModel(const std::string& businessType) const;

  void modelDidRequestFinished(HMHTTPRequestModel& model, const pf::Value& result) override;
  void modelDidRequestFailed(HMHTTPRequestModel& model, const pf::ErrorPtr& error) override;

  // What a token notification carries: the business type of a success, the
  // error ("登录失败", empty domain, code 101) of a failure.
  static std::optional<std::string> businessTypeOf(const pf::Notification& notification);
  static pf::ErrorPtr errorOf(const pf::Notification& notification);

 private:
  void postFailed(const std::optional<std::string>& businessType);

  TokenTable userTokenContext_;
  std::shared_ptr<pf::RunLoop::Timer> bgTimer_;
  std::int64_t startTime_ = 0;
  std::map<std::string, std::shared_ptr<VOVBindUserModel>> bindUserModelDic_;
  // A delayed startTimer queued by a foreground return, with its loop.
  std::optional<std::uint64_t> pendingStart_;
  pf::RunLoop* pendingStartLoop_ = nullptr;
};

}  // namespace vsec
