// vsec::SGDTSC — the public entry of the transaction-code module: a
// class-level facade over one shared instance (kept by VsecRuntime). It
// initialises the module on top of the device-id module, starts the network
// clock, obtains a user token per business type, asks the algorithm kit for
// codes and hands them to the two rolling code views.
//
// Code types and their support bits: 0 QR code (0x10), 1 bar code (0x01),
// 2 digit code (0x100). A code-support list is an array of numbers naming
// code types (nil: all three).
//
// Completions of code requests get (error, result) with exactly one set.
// The one-shot transaction-code result is a dictionary keyed by the code
// type's number as text ("0" QR text, "1" bar text, "2" digit code).
//
// Threads: main thread only — the caller's calls, the kits' completions,
// notifications and the code views' reports all run there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VsecSecurity/tsc/codes/SGDTSCCode.h"
#include "VsecSecurity/tsc/codes/SGDTSCScanedHistoryKit.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace vsec {

class PGSQRCodeViewManager;
class SGDTSCReaderViewController;
class VOVDigitCodeViewManager;

// Context keys (texts equal to their names).
inline constexpr const char* SGDTSCContextHostURL = "SGDTSCContextHostURL";
inline constexpr const char* SGDTSCContextTimeSynchronizeHost = "SGDTSCContextTimeSynchronizeHost";
// Posted on the default centre after every init that reached the context
// check: sender the facade instance, user info {"error": pf::errorValue(...)}
// on failure.
inline constexpr const char* SGDTSCNotificationInitCompletion = "SGDTSCNotificationInitCompletion";
inline constexpr const char* kSGDTSCErrorDomain = "com.vsec.sdk.tsc";
// The Settings.plist key of the service's origin ("https://host[:port]");
// the default service URL is that origin followed by "/tsc".
inline constexpr const char* kSGDTSCServiceOriginSetting = "VsecTSCServiceOrigin";

// Code types of a code-support list and their support bits.
inline constexpr int kSGDTSCCodeTypeQR = 0;
inline constexpr int kSGDTSCCodeTypeBar = 1;
inline constexpr int kSGDTSCCodeTypeDigit = 2;
inline constexpr std::int64_t kSGDTSCSupportQR = 0x10;
inline constexpr std::int64_t kSGDTSCSupportBar = 0x01;
inline constexpr std::int64_t kSGDTSCSupportDigit = 0x100;

// The module's errors (the category NSError(SGDTSC)).
namespace SGDTSCError {
// Domain "com.vsec.sdk.tsc", the code, the message as its description.
pf::ErrorPtr TSCErrorWithCode(std::int64_t code, const std::string& message);
// A new error of domain "com.vsec.sdk.tsc" with `code` and the
// description of `error`.
pf::ErrorPtr convertToTSCError(const pf::ErrorPtr& error, std::int64_t code);
}  // namespace SGDTSCError

class SGDTSC : public std::enable_shared_from_this<SGDTSC> {
  struct Tag {};

 public:
  using ErrorBlock = std::function<void(pf::ErrorPtr)>;
  using CodeBlock = std::function<void(pf::ErrorPtr, pf::Value)>;
  using ReadyBlock = std::function<void(bool)>;

  // ---- Class-level facade ------------------------------------------------

  static std::shared_ptr<SGDTSC> sharedInstance();
  static void destorySharedInstance();
  static std::string version();  // "4.1"
  static bool isDigitCodeAllowOnly();  // NO

  // Initialises the module with `context` (nil: the defaults). A success
  // reports before this returns; failures report on the next loop turn.
  static void init(const pf::Value& context, ErrorBlock completionBlock);
  // The instance is initialised and so is the device-id module.
  static bool isInitFinished();
  // Ends the module: the block gets nil on the next turn; the shared
  // instance is dropped.
  static void uninit(ErrorBlock completionBlock);
  // Folds a code-support list into its support bits (nil: 0x111).
  static std::int64_t arrayToCodeSupport(const pf::Value& list);
  static pf::Value context();

  // QR and bar codes, rolling once a second.
  static void generateQRCode(const pf::Value& codeSupport, const std::string& businessType,
                             const std::string& externalId, CodeBlock completiongBlock);
  // The six-digit code, a new one every `refreshTime` seconds (0: 30),
  // reported once a second.
  static void generateDigitCodeWithbusinessType(const std::string& businessType,
                                                const std::string& externalId,
                                                std::int64_t refreshTime,
                                                CodeBlock completiongBlock);
  static void login(const std::string& externalId, const std::string& businessType,
                    ErrorBlock completionBlock);
  // Stops both code views and forgets the business type's token.
  static void logout(const std::string& businessType);
  static void startRefreshQRCode();
  // YES once the algorithm kit is ready, NO when its preparation failed.
  static void preGenerateSTCCode(ReadyBlock completion);
  // Synchronises the time (mode as the time kit's) and starts the views'
  // timers; never answers before a successful init.
  static void start(std::int64_t mode, ReadyBlock completion);
  // One set of codes for the list.
  static void generateTSCCode(const pf::Value& codeSupport, const std::string& businessType,
                              const std::string& externalId, CodeBlock completiongBlock);
  // A page of the user's scan history after the record `historyId` (none:
  // the first page), through the shared history kit.
  static void getScanHistory(const std::optional<std::string>& historyId,
                             const std::optional<std::string>& scanUserId, int pageSize,
                             SGDTSCScanedHistoryKit::CompletionBlock completion);
  // A new scanning screen: all edges under bars, full-screen presentation.
  static std::shared_ptr<SGDTSCReaderViewController> loadCodeReaderViewController();
  // The code of a scanned text (null when it is none).
  static SGDTSCCodePtr parseScanResult(const std::optional<std::string>& text);

  // ---- The shared instance -----------------------------------------------
  // Where a class method of the same selector exists, the instance's own
  // operation carries the prefix "instance".

  explicit SGDTSC(Tag);
  ~SGDTSC();
  SGDTSC(const SGDTSC&) = delete;
  SGDTSC& operator=(const SGDTSC&) = delete;

  void instanceInit(const pf::Value& context, ErrorBlock completionBlock);
  void instanceUninit(ErrorBlock completionBlock);
  void instanceGenerateQRCode(const pf::Value& codeSupport, const std::string& businessType,
                              const std::string& externalId, CodeBlock completiongBlock);
  void generateDigitCodeWithbusinessType(const std::string& businessType,
                                         const std::string& externalId,
                                         CodeBlock completiongBlock);
  void loginCodeType(const std::string& externalId, const std::string& codeType,
                     ErrorBlock completionBlock);
  void instanceLogout(const std::string& businessType);
  void prepareForGenerateSTCCode(ReadyBlock completion);
  void instanceStart(std::int64_t mode, ReadyBlock completion);
  void instanceGenerateTSCCode(const pf::Value& codeSupport, const std::string& businessType,
                               const std::string& externalId, CodeBlock completiongBlock);
  // Shows `codeInfo` in the QR view, or makes the view generate afresh (nil).
  void loadQRCodeView(const pf::Value& codeInfo);
  void loadDigitCodeView(const pf::Value& codeInfo);

  // The business type's token from the token kit (nothing when none).
  std::optional<std::string> userTokenByType(const std::string& businessType) const;
  void removeUserTokenByType(const std::string& businessType);
  // The context has a host URL of nonzero length.
  static bool isContextValied(const pf::Value& context);

  pf::Value instanceContext() const { return context_; }
  bool instanceIsInitFinished() const { return isInitFinished_; }
  std::int64_t refreshTime() const { return refreshTime_; }
  void setRefreshTime(std::int64_t seconds) { refreshTime_ = seconds; }
  pf::Value codeSupport() const { return codeSupport_; }
  const std::string& currentCodeType() const { return currentCodeType_; }
  const std::string& curQRCodeType() const { return qrRoad_.businessType; }
  const std::string& curDigitType() const { return digitRoad_.businessType; }
  const std::shared_ptr<PGSQRCodeViewManager>& qrCodeManager() const { return qrCodeManager_; }
  const std::shared_ptr<VOVDigitCodeViewManager>& digitCodeManager() const {
    return digitCodeManager_;
  }
  bool isAddNotification() const { return isAddNotification_; }
  bool isGenQRCode() const { return qrRoad_.generating; }
  bool isGenDigitCode() const { return digitRoad_.generating; }

  void didReceiveNotification(const pf::Notification& notification);

 private:
  void didInitCompletion(const pf::ErrorPtr& error);
  void didInitCompletion(const pf::ErrorPtr& error, bool asynchronous);
  void performInitCompletion(const pf::ErrorPtr& error);
  void performUninitCompletion();
  // The two code-view roads, QR (with bar) and digit: one shape, a
  // business type at a time, differing only in the kit's calls and the view.
  enum class Road { QR, Digit };
  struct RoadState {
    std::string businessType;  // of the code being made
    CodeBlock completion;
    bool generating = false;  // the kit was asked for this road's code
    bool pending = false;     // asked since init, waiting for the kit
  };
  RoadState& road(Road which) { return which == Road::QR ? qrRoad_ : digitRoad_; }
  void generateOnRoad(Road which, const pf::Value& codeSupport, const std::string& businessType,
                      const std::string& externalId, CodeBlock completion);
  void startRoad(Road which, const pf::Value& codeSupport, const std::string& businessType);
  void loadRoad(Road which);
  void roadAlgorithmIsReady(Road which);
  void loadRoadView(Road which, const pf::Value& codeInfo);
  void callRoadBlock(Road which, const pf::ErrorPtr& error, const pf::Value& result);

  // Runs `next` once the business type has a token (after a login when it
  // has none), `loginFailed` when that login fails; neither once this
  // instance is gone.
  void withUserToken(const std::string& businessType, const std::string& externalId,
                     std::function<void()> next, std::function<void()> loginFailed);
  // The kit's codes for the business type: the digit road's or the
  // script's, for the code bits `support`.
  void generateCodes(bool digit, const std::string& businessType, std::int64_t support,
                     std::function<void(const pf::Value&)> done);
  // True when the kit is ready now. Otherwise `pending` is set and the kit
  // is being prepared (or already was): `finish` gets its outcome, from the
  // preparation or from the state notification, whichever comes first.
  bool kitReadyOrPrepare(bool& pending, void (SGDTSC::*finish)(std::int64_t));

  void continueTSCRequest(const pf::Value& codeSupport, const std::string& businessType);
  void callTSCBlock(const pf::ErrorPtr& error, const pf::Value& result);
  void didAlgorithmIsReady();
  void didTSCCodeGenerated(const pf::Value& result);
  void observeAlgorithmState();
  void onAlgorithmState(std::int64_t state);
  void finishTSCRequest(std::int64_t state);
  void finishPrepareRequest(std::int64_t state);
  std::weak_ptr<SGDTSC> weakSelf() { return weak_from_this(); }

  pf::Value context_;
  ErrorBlock initCompletionBlock_;
  ErrorBlock uninitCompletionBlock_;
  pf::Value codeSupport_;
  CodeBlock generateTSCCodeCompletionBlock_;
  ErrorBlock loginCompletionBlock_;
  std::string loginCodeType_;  // business type of the pending login
  ReadyBlock prepareCompletionBlock_;
  ReadyBlock timeSynCompletionBlock_;
  bool isInitFinished_ = false;
  std::int64_t refreshTime_ = 0;
  std::string currentCodeType_;
  std::shared_ptr<PGSQRCodeViewManager> qrCodeManager_;
  std::shared_ptr<VOVDigitCodeViewManager> digitCodeManager_;
  bool isAddNotification_ = false;
  bool isAddTokenNotification_ = false;
  RoadState qrRoad_;
  RoadState digitRoad_;
  // Requests waiting for the algorithm kit: a transaction-code or prepare
  // request not yet answered.
  bool tscRequestPending_ = false;
  bool prepareRequestPending_ = false;
  // A transaction-code request whose codes are being generated: its block
  // is answered once, however often the kit reports.
  bool tscAwaitingResult_ = false;
};

}  // namespace vsec
