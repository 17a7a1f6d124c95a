// vsec::SGDURLConnectionOperation — the security SDK's unit of network work:
// one URL connection for one request, its body collected into an output
// stream, upload and download progress, authentication challenges (with
// certificate or public-key pinning), pause, resume, cancel and background
// tasks.
//
// Every connection of the SDK is scheduled on the SDK's own network thread
// ("HTNetworking", made once, its run loop running for the life of the
// process); the connection's callbacks run there. start, cancel, pause,
// resume and the setters may be called from any thread. Notifications,
// progress blocks and the totalBytesRead update come on the main queue. The
// operation's state changes, start, cancel, pause, resume, the completion and
// output-stream setters and the lazy response text are guarded by the
// recursive lock "com.htnetworking.networking.operation.lock".
//
// Operations are always held by std::shared_ptr (create() or a subclass's
// factory); a running operation keeps itself alive until it finishes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VsecSecurity/net/SGDRecursiveLock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Stream.h"
#include "platform/foundation/Value.h"
#include "platform/net/Challenge.h"
#include "platform/net/Trust.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"

namespace vsec {

// Posted on the main queue with the operation as object (both HTTP stacks
// of the app post these names).
inline constexpr const char* kSGDNetworkingOperationDidStartNotification =
    "com.htnetworking.networking.operation.start";
inline constexpr const char* kSGDNetworkingOperationDidFinishNotification =
    "com.htnetworking.networking.operation.finish";
inline constexpr const char* kSGDNetworkingOperationLockName = "com.htnetworking.networking.operation.lock";
inline constexpr const char* kSGDNetworkThreadName = "HTNetworking";
inline constexpr const char* kSGDNetworkingErrorDomain = "HTNetworkingErrorDomain";

// The platform's string encodings used for response text.
inline constexpr std::uint64_t kSGDUTF8StringEncoding = 4;
inline constexpr std::uint64_t kSGDISOLatin1StringEncoding = 5;

enum class SGDOperationState : std::int16_t {
  Paused = -1,
  Ready = 1,
  Executing = 2,
  Finished = 3,
};

enum class SGDSSLPinningMode : std::int32_t {
  None = 0,
  PublicKey = 1,
  Certificate = 2,
};

class SGDURLConnectionOperation : public pf::net::URLConnectionDelegate,
                                  public std::enable_shared_from_this<SGDURLConnectionOperation> {
 public:
  using UploadProgressBlock =
      std::function<void(std::int64_t bytesWritten, std::int64_t totalBytesWritten, std::int64_t totalBytesExpected)>;
  using DownloadProgressBlock =
      std::function<void(std::uint64_t bytesRead, std::int64_t totalBytesRead, std::int64_t totalBytesExpected)>;
  using AuthenticationChallengeBlock = std::function<pf::net::ChallengeAnswer(
      pf::net::URLConnection&, const pf::net::AuthenticationChallenge&)>;
  // Returns the response to cache (or nothing).
  using CacheResponseBlock = std::function<std::optional<pf::net::URLResponse>(
      pf::net::URLConnection&, const pf::net::URLResponse& proposed)>;
  // Returns the request to send (or nothing to stop at the redirect).
  using RedirectResponseBlock = std::function<std::optional<pf::net::URLRequest>(
      pf::net::URLConnection&, const pf::net::URLRequest& request, const pf::net::URLResponse& redirectResponse)>;
  using CompletionBlock = std::function<void()>;

  static std::shared_ptr<SGDURLConnectionOperation> create(pf::net::URLRequest request);
  explicit SGDURLConnectionOperation(pf::net::URLRequest request);
  ~SGDURLConnectionOperation() override;
  SGDURLConnectionOperation(const SGDURLConnectionOperation&) = delete;
  SGDURLConnectionOperation& operator=(const SGDURLConnectionOperation&) = delete;

  // The class name shown by description().
  virtual std::string className() const { return "SGDURLConnectionOperation"; }

  // -- configuration --
  bool allowsInvalidSSLCertificate() const { return allowsInvalidSSLCertificate_.load(); }
  void setAllowsInvalidSSLCertificate(bool allow) { allowsInvalidSSLCertificate_ = allow; }
  bool shouldUseCredentialStorage() const { return shouldUseCredentialStorage_.load(); }
  void setShouldUseCredentialStorage(bool use) { shouldUseCredentialStorage_ = use; }
  SGDSSLPinningMode SSLPinningMode() const { return pinningMode_.load(); }
  void setSSLPinningMode(SGDSSLPinningMode mode) { pinningMode_ = mode; }
  // Run-loop mode names; {"kCFRunLoopCommonModes"} by default.
  std::set<std::string> runLoopModes() const;
  void setRunLoopModes(std::set<std::string> modes);
  std::optional<pf::net::URLCredential> credential() const;
  void setCredential(std::optional<pf::net::URLCredential> credential);
  pf::Value userInfo() const;
  void setUserInfo(pf::Value userInfo);

  void setUploadProgressBlock(UploadProgressBlock block);
  void setDownloadProgressBlock(DownloadProgressBlock block);
  void setWillSendRequestForAuthenticationChallengeBlock(AuthenticationChallengeBlock block);
  void setCacheResponseBlock(CacheResponseBlock block);
  void setRedirectResponseBlock(RedirectResponseBlock block);
  // Runs once when the operation finishes (on the thread that finished it),
  // then forgets itself so that a block holding the operation lets it go.
  // An empty block clears it.
  virtual void setCompletionBlock(CompletionBlock block);
  // The installed completion block (empty when none), so that a caller can
  // wrap it (the HTTP client's batches).
  CompletionBlock completionBlock() const;

  // The request's body stream; setting it replaces the request by a copy
  // carrying the stream.
  std::shared_ptr<pf::InputStream> inputStream() const;
  void setInputStream(std::shared_ptr<pf::InputStream> stream);
  // Where the body is written; a memory stream is made on first use.
  std::shared_ptr<pf::OutputStream> outputStream();
  void setOutputStream(std::shared_ptr<pf::OutputStream> stream);

  // Keeps the operation running as a background task of the application; on
  // expiry runs `handler` (if any), then cancels the operation.
  void setShouldExecuteAsBackgroundTaskWithExpirationHandler(std::function<void()> handler);
  std::uint64_t backgroundTaskIdentifier() const;

  // -- running --
  virtual void start();
  virtual void cancel();
  virtual void pause();
  void resume();
  bool isPaused() const;
  bool isReady() const;
  bool isExecuting() const;
  bool isFinished() const;
  bool isCancelled() const;
  bool isConcurrent() const { return true; }
  SGDOperationState state() const;
  // Waits up to `timeoutSeconds` of real time until the operation finished;
  // false when it timed out (for callers that must block, never the main
  // thread while it should deliver this operation's callbacks).
  bool waitUntilFinished(double timeoutSeconds) const;

  // -- results --
  pf::net::URLRequest request() const;
  std::optional<pf::net::URLResponse> response() const;
  // The connection error or the cancellation error.
  virtual pf::ErrorPtr error() const;
  // The body, taken from a memory output stream when loading finished; empty
  // otherwise (a file output stream keeps it).
  std::optional<std::string> responseData() const;
  // The body decoded with responseStringEncoding(); empty without response or
  // data, or when the data does not decode.
  std::optional<std::string> responseString();
  // 0 until there is a response; then the response's IANA charset when it is
  // known, else UTF-8.
  virtual std::uint64_t responseStringEncoding();
  std::int64_t totalBytesRead() const;
  std::shared_ptr<pf::net::URLConnection> connection() const;

  // "<Class: 0x…, state: isReady, cancelled: NO request: …, response: …>"
  std::string description() const;

  // -- archiving and copying --
  // The operation as an archivable Value (pauses a running operation first).
  pf::Value encode();
  // An operation of this family rebuilt from encode()'s Value; null when the
  // Value is not such an archive.
  static std::shared_ptr<SGDURLConnectionOperation> decode(const pf::Value& archive);
  // A new operation of the same class with the same request, the five blocks
  // and allowsInvalidSSLCertificate.
  virtual std::shared_ptr<SGDURLConnectionOperation> copy() const;

  // -- class-level --
  // The network thread's run loop (the thread starts on first use).
  static pf::RunLoop& networkRequestThread();
  static bool isNetworkRequestThread();
  // Stops that thread once its current work is done and joins it (nothing
  // when it never started): the app host's step before exit. False when it
  // did not end in time.
  static bool stopNetworkRequestThread();
  // The main bundle's "cer" resources (DER) and their public keys, read
  // once per SDK runtime.
  static std::vector<std::string> pinnedCertificates();
  static std::vector<pf::net::PublicKeyPtr> pinnedPublicKeys();

  // -- connection delegate (called on the network thread) --
  pf::net::ChallengeAnswer willSendRequestForAuthenticationChallenge(
      pf::net::URLConnection& connection, const pf::net::AuthenticationChallenge& challenge) override;
  std::optional<pf::net::URLRequest> willSendRequest(pf::net::URLConnection& connection,
                                                     const pf::net::URLRequest& proposed,
                                                     const pf::net::URLResponse& redirectResponse) override;
  void didSendBodyData(pf::net::URLConnection&, std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                       std::int64_t totalBytesExpectedToWrite) override;
  void didReceiveResponse(pf::net::URLConnection&, const pf::net::URLResponse& response) override;
  void didReceiveData(pf::net::URLConnection&, std::string_view data) override;
  void didFinishLoading(pf::net::URLConnection&) override;
  void didFailWithError(pf::net::URLConnection&, const pf::ErrorPtr& error) override;
  // Whether the connection may use and keep credentials of the process-wide store.
  bool connectionShouldUseCredentialStorage(pf::net::URLConnection&) override {
    return shouldUseCredentialStorage();
  }
  std::optional<pf::net::URLResponse> willCacheResponse(pf::net::URLConnection& connection,
                                                        const pf::net::URLResponse& proposed);

 protected:
  // Changes the request (the HTTP subclass's pause asks for the rest).
  void setRequest(pf::net::URLRequest request);
  // The lock subclasses use for their own lazy results.
  SGDRecursiveLock& lock() const PF_RETURN_CAPABILITY(lock_) { return lock_; }
  // Makes an empty operation of the same class (for copy and decode).
  virtual std::shared_ptr<SGDURLConnectionOperation> makeSibling(pf::net::URLRequest request) const;
  // The completion block's runner, for subclasses that install their own.
  void runCompletionBlock();

 private:
  friend struct SGDOperationInternals;
  bool setState(SGDOperationState state);
  void operationDidStart();
  void cancelConnection();
  void finish();
  pf::ErrorPtr cancellationError() const;
  void postNotification(const char* name);
  pf::net::ChallengeAnswer answerServerTrust(const pf::net::AuthenticationChallenge& challenge);
  bool writeChunk(std::string_view data, pf::ErrorPtr* failure);
  void sendToNetworkThread(std::function<void()> fn);

  mutable SGDRecursiveLock lock_;
  std::atomic<SGDOperationState> state_{SGDOperationState::Ready};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> allowsInvalidSSLCertificate_{false};
  std::atomic<bool> shouldUseCredentialStorage_{true};
  std::atomic<SGDSSLPinningMode> pinningMode_{SGDSSLPinningMode::None};
  std::atomic<std::int64_t> totalBytesRead_{0};

  // Data below is guarded by dataMutex_ (a leaf lock: nothing is called
  // while holding it), so it may be read from any thread.
  mutable pf::Mutex dataMutex_;
  std::set<std::string> runLoopModes_ PF_GUARDED_BY(dataMutex_);
  pf::net::URLRequest request_ PF_GUARDED_BY(dataMutex_);
  std::optional<pf::net::URLResponse> response_ PF_GUARDED_BY(dataMutex_);
  pf::ErrorPtr error_ PF_GUARDED_BY(dataMutex_);
  std::optional<std::string> responseData_ PF_GUARDED_BY(dataMutex_);
  std::optional<std::string> responseString_ PF_GUARDED_BY(dataMutex_);
  std::uint64_t responseStringEncoding_ PF_GUARDED_BY(dataMutex_) = 0;
  std::shared_ptr<pf::OutputStream> outputStream_ PF_GUARDED_BY(dataMutex_);
  std::optional<pf::net::URLCredential> credential_ PF_GUARDED_BY(dataMutex_);
  pf::Value userInfo_ PF_GUARDED_BY(dataMutex_);
  std::uint64_t backgroundTask_ PF_GUARDED_BY(dataMutex_) = 0;
  std::shared_ptr<pf::net::URLConnection> connection_ PF_GUARDED_BY(dataMutex_);
  CompletionBlock completion_ PF_GUARDED_BY(dataMutex_);
  UploadProgressBlock uploadProgress_ PF_GUARDED_BY(dataMutex_);
  DownloadProgressBlock downloadProgress_ PF_GUARDED_BY(dataMutex_);
  AuthenticationChallengeBlock authenticationChallenge_ PF_GUARDED_BY(dataMutex_);
  CacheResponseBlock cacheResponse_ PF_GUARDED_BY(dataMutex_);
  RedirectResponseBlock redirectResponse_ PF_GUARDED_BY(dataMutex_);
  // Keeps a started operation alive until it finishes or pauses.
  std::shared_ptr<SGDURLConnectionOperation> selfWhileRunning_ PF_GUARDED_BY(dataMutex_);
  mutable pf::CondVar finishedCv_;
};

}  // namespace vsec
