// vsec::DIVIZAlgorithmKit — computes the raw dynamic transaction codes for
// the transaction-code facade.
//
// Two roads, both open only while the code-script package is ready
// (state 2):
//   * the digit code: six digits from the MD5 of time text, device id and
//     user token, computed here (genTokenWithDeviceId);
//   * the QR/bar code: the package's page, run in a web view that is never
//     shown, answers doGenerate(...) by navigating to "/PGSSDK/<payload>";
//     the code is the code type followed by that payload.
//
// Preparing the package: the service is asked for the current version
// ("/rest/authority/checknewalgorithm"); an archive of that version already
// in Documents ("libDcEncryptSzb_v<version>.zip") is used, version "1" falls
// back to the archive among the resources ("VsecTSC.bundle"), any other is
// downloaded from the configured service. The archive is opened with the
// package password (the setting kVsecAlgorithmZipPasswordSetting followed
// by the version; never logged) on a thread of its own, into a fresh 0700
// folder that replaces the extracted package only when everything went
// well. Any failure ends in state 3 with the completion.
//
// The page is code that arrives over the network: it gets no `native`
// object and no XMLHttpRequest, may load nothing outside its own folder,
// and its one way out is the "/PGSSDK" answer, which is caught and never
// loaded.
//
// Every state change that ends a preparation calls the stored completion
// blocks and posts kVOVNotificationAlgorithmState (object: the state as a
// pf::Value number, see stateOf()).
//
// Threads: main thread only, except the copy and extraction steps, which
// run on threads of their own and hand their outcome to the main queue.
// The one instance lives in the VsecRuntime (sharedInstance()).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VsecSecurity/net/HMHTTPRequestModel.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace pf {
class WebView;
}

namespace vsec {

class VOVCheckAlgorithmModel;
class VOVDownLoadMG;
namespace algorithm_internal {
class PageHost;
}

inline constexpr const char* kVOVNotificationAlgorithmState = "VOVNotificationAlgorithmState";

// Keys of the result dictionaries handed to the generate blocks.
inline constexpr const char* kDIVIZAlgorithmTypeQRCode = "DIVIZAlgorithmTypeQRCode";
inline constexpr const char* kDIVIZAlgorithmTypeBarCode = "DIVIZAlgorithmTypeBarCode";
inline constexpr const char* kDIVIZAlgorithmTypeDigitCode = "DIVIZAlgorithmTypeDigitCode";

// Code-support bits: the digit code, and the script code (QR or bar).
inline constexpr std::int64_t kAlgorithmSupportDigit = 0x100;
inline constexpr std::int64_t kAlgorithmSupportQRCode = 0x10;
inline constexpr std::int64_t kAlgorithmSupportBarCode = 0x01;
inline constexpr std::int64_t kAlgorithmSupportScriptMask = 0x11;

// Settings.plist key of the package password's fixed part (14 characters).
inline constexpr const char* kVsecAlgorithmZipPasswordSetting = "VsecAlgorithmZipPassword";

class DIVIZAlgorithmKit : public HMHTTPRequestModelDelegate,
                          public std::enable_shared_from_this<DIVIZAlgorithmKit> {
  struct Tag {};

 public:
  enum State : std::int64_t {
    kStateNotStarted = 0,
    kStatePreparing = 1,
    kStateReady = 2,
    kStateFailed = 3,
  };

  using StateBlock = std::function<void(std::int64_t state)>;
  // Gets the result dictionary (the kit's own, shared).
  using ResultBlock = std::function<void(const pf::Value& result)>;

  static std::shared_ptr<DIVIZAlgorithmKit> sharedInstance();
  // The state carried as the notification's object, nil when `n` is not the
  // kit's state notification.
  static std::optional<std::int64_t> stateOf(const pf::Notification& n);

  explicit DIVIZAlgorithmKit(Tag);
  ~DIVIZAlgorithmKit() override;
  DIVIZAlgorithmKit(const DIVIZAlgorithmKit&) = delete;
  DIVIZAlgorithmKit& operator=(const DIVIZAlgorithmKit&) = delete;

  // Starts preparing the package for the QR/bar road: accepted (true) only
  // in state 0 or 3; then the context and block are kept, the state is 1
  // (posted) and the version check is sent. Otherwise false and nothing
  // changes (the block is not kept).
  bool initAlgorithm(const pf::Value& context, StateBlock completion);
  // The same for the digit road; posts nothing for state 1.
  bool initDigitAlgorithm(const pf::Value& context, StateBlock completion);

  // Script road: false outside state 2. Otherwise empties the result, keeps
  // the code type and the block, and (when `algorithmSupport` has a script
  // bit) calls the page's doGenerate; the block gets the result when the
  // page answers.
  bool generateDynamicCode(const std::optional<std::string>& deviceId, const std::optional<std::string>& time,
                           const std::optional<std::string>& userToken, const std::optional<std::string>& codeType,
                           const std::optional<std::string>& parnterCode, std::int64_t algorithmSupport,
                           ResultBlock completion);
  // Digit road: false outside state 2. Otherwise empties the digit result,
  // keeps the code type and the block, and (when `algorithmSupport` has
  // the digit bit) computes the code and calls the block before returning.
  bool generateDigitDynamicCode(const std::optional<std::string>& deviceId, const std::optional<std::string>& time,
                                const std::optional<std::string>& userToken,
                                const std::optional<std::string>& codeType,
                                const std::optional<std::string>& parnterCode, std::int64_t algorithmSupport,
                                ResultBlock completion);

  // The six-digit code of the three texts; nil when any is nil.
  std::optional<std::string> genTokenWithDeviceId(const std::optional<std::string>& deviceId,
                                                  const std::optional<std::string>& time,
                                                  const std::optional<std::string>& userToken) const;

  // ---- package files ----
  // "libDcEncryptSzb_v<version>.zip"
  static std::string algorithmZipFileNameWithVersion(const std::string& version);
  // The archive's path in Documents.
  static std::string algorithmZipFilePathWithVersion(const std::string& version);
  static bool algorithmZipIsExistAtLocal(const std::string& version);
  // True when the archive is absent or was removed.
  static bool clearLocalAlgorithmZipWithVersion(const std::string& version);
  // The extracted package: "libDcEncryptSzb" in the temporary directory.
  static std::string algorithmUnzipFilesPath();
  static bool algorithmUnzipFilesIsExist();

  // ---- request-model delegate (the version check) ----
  void modelDidRequestFinished(HMHTTPRequestModel& model, const pf::Value& result) override;
  void modelDidRequestFailed(HMHTTPRequestModel& model, const pf::ErrorPtr& error) override;

  // ---- fields ----
  bool isDigit() const { return isDigit_; }
  bool isQR() const { return isQR_; }
  std::int64_t algorithmState() const { return algorithmState_; }
  const std::optional<std::string>& hostURL() const { return hostURL_; }
  void setHostURL(std::optional<std::string> url) { hostURL_ = std::move(url); }
  const pf::Value& sdkContext() const { return sdkContext_; }
  const std::optional<std::string>& algorithmVersion() const { return algorithmVersion_; }
  const std::optional<std::string>& algorithmDownloadURL() const { return algorithmDownloadURL_; }
  // Nil until the first generate call of its road.
  const pf::Value& dynamicCodeInfo() const { return dynamicCodeInfo_; }
  const pf::Value& dynamicDigitCodeInfo() const { return dynamicDigitCodeInfo_; }
  const std::optional<std::string>& codeType() const { return codeType_; }
  // The hidden page host, null until the first page load.
  std::shared_ptr<pf::WebView> myWebView() const;

 private:
  friend class algorithm_internal::PageHost;

  bool startPreparing(const pf::Value& context, bool postPreparing);
  void checkAlgorithmVersion(const pf::Value& context);
  void useBoundleAlgorithmInBackground();
  // Runs `work` on a thread of its own; its outcome comes back to
  // didAlgorithmFilesIsReady on the main queue.
  void runInBackground(std::function<bool()> work);
  void downloadAlgorithmZip();
  void didReceiveNotification(const pf::Notification& n);
  void unzipAndPrepareAlgorithmInBackground();
  // Main thread, after a copy or extraction thread ended.
  void didAlgorithmFilesIsReady(std::uint64_t preparation, bool ok);
  void prepareWebView();
  void webViewDidFinishLoad();
  void webViewDidFailLoad();
  // The page asks to load a URL with `path` (`inside`: a file of the
  // package folder; `ownLoad`: the kit's own load of the page): true lets
  // it load.
  bool shouldStartLoad(const std::string& path, bool ownLoad, bool inside);
  void fail();
  void didAlgorithmCompletion();
  void setState(std::int64_t state) { algorithmState_ = state; }

  bool isDigit_ = false;
  bool isQR_ = false;
  std::int64_t algorithmState_ = kStateNotStarted;
  std::optional<std::string> hostURL_;
  pf::Value sdkContext_;
  StateBlock algorithmCheckBlock_;
  StateBlock digitAlgorithmCheckBlock_;
  ResultBlock genDCBlock_;
  ResultBlock genDigitDCBlock_;
  std::shared_ptr<VOVCheckAlgorithmModel> checkAlgorithmModel_;
  std::shared_ptr<VOVDownLoadMG> downloadModel_;
  std::optional<std::string> algorithmVersion_;
  std::optional<std::string> algorithmDownloadURL_;
  pf::Value dynamicCodeInfo_;
  pf::Value dynamicDigitCodeInfo_;
  std::shared_ptr<algorithm_internal::PageHost> pageHost_;
  std::optional<std::string> codeType_;
  pf::NotificationCenter::Token downloadObserver_ = 0;
  // Counts accepted initialisations; a thread's hand-over from an earlier
  // preparation is dropped.
  std::uint64_t preparation_ = 0;
};

}  // namespace vsec
