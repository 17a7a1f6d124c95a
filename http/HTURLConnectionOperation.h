// HTURLConnectionOperation — one URL request as an operation: loaded on the
// library's network thread ("HTNetworking"), the received body written into
// an output stream (memory unless one is given), upload and download progress
// reported on the main queue, authentication challenges answered (server
// trust through the security policy, other methods with `credential`),
// pausable, resumable and cancellable; it finishes with the response, the
// body and an error.
//
// Threads: start, cancel, pause, resume and the accessors from any thread
// (normally an operation queue's); every connection callback on the network
// thread; progress blocks and the start/finish notifications on the main
// queue; the completion block on `completionQueue` (the main queue when
// unset). Nothing here waits for the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "http/HTSecurityPolicy.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RecursiveMutex.h"
#include "platform/foundation/Stream.h"
#include "platform/foundation/Value.h"
#include "platform/net/Challenge.h"
#include "platform/net/OperationNotifications.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"

namespace http {

enum class HTConnectionOperationState : std::int64_t { Paused = -1, Ready = 1, Executing = 2, Finished = 3 };

inline constexpr const char* HTConnectionOperationStartNotification =
    pf::net::kNetworkingOperationDidStartNotification;
inline constexpr const char* HTConnectionOperationFinishNotification =
    pf::net::kNetworkingOperationDidFinishNotification;
// The name every operation's lock carries.
inline constexpr const char* HTConnectionOperationLockName = "com.htnetworking.networking.operation.lock";

// "isPaused", "isReady", "isExecuting", "isFinished"; "state" for any other value.
const char* HTKeyPathFromOperationState(HTConnectionOperationState state);

class HTURLConnectionOperation : public pf::Operation {
 protected:
  struct Tag {};

 public:
  // (bytes in this step, total bytes so far, total bytes expected or -1)
  using ProgressBlock = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;
  using AuthenticationChallengeBlock =
      std::function<pf::net::ChallengeAnswer(pf::net::URLConnection&, const pf::net::AuthenticationChallenge&)>;
  // The request to send instead of `proposed`, or none to stop at the redirect.
  using RedirectResponseBlock = std::function<std::optional<pf::net::URLRequest>(
      pf::net::URLConnection&, const pf::net::URLRequest& proposed, const pf::net::URLResponse& redirect)>;
  // The cached response to keep instead of `proposed`, or none to keep nothing.
  using CacheResponseBlock = std::function<std::optional<pf::net::CachedURLResponse>(
      pf::net::URLConnection&, const pf::net::CachedURLResponse& proposed)>;
  using Operations = std::vector<std::shared_ptr<HTURLConnectionOperation>>;

  static std::shared_ptr<HTURLConnectionOperation> initWithRequest(pf::net::URLRequest request);
  HTURLConnectionOperation(Tag, pf::net::URLRequest request);
  ~HTURLConnectionOperation() override;

  // -- the operation's life --
  bool isAsynchronous() const override { return true; }
  // start() only queues the load onto the network thread.
  bool startsOnSchedulingThread() const override { return true; }
  bool isConcurrent() const { return true; }
  // Ready and the dependencies (or a cancel) allow it.
  bool isReady() const override;
  bool isExecuting() const override;
  bool isFinished() const override;
  bool isPaused() const;
  HTConnectionOperationState state() const { return state_.load(); }
  // Moves to `state` when the transition table allows it; ignored otherwise.
  void setState(HTConnectionOperationState state);
  void cancel() override;
  // Stops a ready or running load; a running one's connection is cancelled.
  virtual void pause();
  // Starts a paused load again, continuing where it stopped.
  void resume();

  // -- what it loads and what came back --
  const std::set<std::string>& runLoopModes() const { return runLoopModes_; }
  void setRunLoopModes(std::set<std::string> modes) { runLoopModes_ = std::move(modes); }
  pf::net::URLRequest request() const;
  std::optional<pf::net::URLResponse> response() const;
  virtual pf::ErrorPtr error() const;
  std::optional<std::string> responseData() const;
  // The body as text in responseStringEncoding(); empty until there is both
  // a response and a body.
  std::optional<std::string> responseString() const;
  // The response's charset when known, else UTF-8.
  std::uint64_t responseStringEncoding() const;
  std::int64_t totalBytesRead() const { return totalBytesRead_.load(); }

  // The request's body stream; setting one replaces the request's body.
  std::shared_ptr<pf::InputStream> inputStream() const;
  void setInputStream(std::shared_ptr<pf::InputStream> stream);
  // Where the body goes; a memory stream unless set before the start.
  std::shared_ptr<pf::OutputStream> outputStream() const;
  void setOutputStream(std::shared_ptr<pf::OutputStream> stream);

  // -- configuration --
  bool shouldUseCredentialStorage() const { return shouldUseCredentialStorage_; }
  void setShouldUseCredentialStorage(bool on) { shouldUseCredentialStorage_ = on; }
  const std::optional<pf::net::URLCredential>& credential() const { return credential_; }
  void setCredential(std::optional<pf::net::URLCredential> c) { credential_ = std::move(c); }
  const std::shared_ptr<HTSecurityPolicy>& securityPolicy() const { return securityPolicy_; }
  void setSecurityPolicy(std::shared_ptr<HTSecurityPolicy> p) { securityPolicy_ = std::move(p); }
  // Null: the main queue.
  pf::dispatch::QueuePtr completionQueue() const;
  void setCompletionQueue(pf::dispatch::QueuePtr queue);
  // Empty: the library's shared group.
  std::optional<pf::dispatch::Group> completionGroup() const;
  void setCompletionGroup(std::optional<pf::dispatch::Group> group);
  const pf::Value& userInfo() const { return userInfo_; }
  void setUserInfo(pf::Value v) { userInfo_ = std::move(v); }
  std::uint64_t backgroundTaskIdentifier() const;

  // The block runs on completionQueue within completionGroup once the
  // operation has finished; null removes it.
  void setCompletionBlock(std::function<void()> block) override;
  // The block as last given (before it was wrapped).
  std::function<void()> completionBlock() const;

  void setUploadProgressBlock(ProgressBlock block);
  void setDownloadProgressBlock(ProgressBlock block);
  // The blocks as last set (null when none).
  ProgressBlock uploadProgressBlock() const;
  ProgressBlock downloadProgressBlock() const;
  void setWillSendRequestForAuthenticationChallengeBlock(AuthenticationChallengeBlock block);
  void setRedirectResponseBlock(RedirectResponseBlock block);
  // Decides what of a finished load may be kept in a response cache: the
  // response to keep (the proposed one or a replacement) or empty to keep
  // nothing. Null removes the block.
  void setCacheResponseBlock(CacheResponseBlock block);
  CacheResponseBlock cacheResponseBlock() const;
  void setShouldExecuteAsBackgroundTaskWithExpirationHandler(std::function<void()> handler);

  // The operations followed by one more that runs once they have all
  // finished: it calls `completion` with them on the main queue; `progress`
  // gets (finished count, total) on each one's completion queue.
  static std::vector<std::shared_ptr<pf::Operation>> batchOfRequestOperations(
      const Operations& operations, std::function<void(std::size_t, std::size_t)> progress,
      std::function<void(const Operations&)> completion);

  // A new operation for the same request with the same blocks, queue and
  // group (not the state, data, credential, policy or completion block).
  virtual std::shared_ptr<HTURLConnectionOperation> copy() const;

  // Secure coding. The archive pauses the operation first, then holds
  // "request", "state" (paused and executing written as ready), "response",
  // "error", "responseData" and "totalBytesRead".
  virtual pf::Value encodeWithCoder();
  // An operation made with initWithRequest() from the archived request, the
  // state applied through setState() (so the transition table decides), then
  // the response, error, body and byte count; null when the archive holds no
  // request.
  static std::shared_ptr<HTURLConnectionOperation> initWithCoder(const pf::Value& archive);

  // "<Class: 0x..., state: isReady, cancelled: NO request: ..., response: ...>"
  std::string description() const;
  virtual const char* className() const { return "HTURLConnectionOperation"; }

  // -- the connection's calls, on the network thread --
  virtual pf::net::ChallengeAnswer connectionWillSendRequestForAuthenticationChallenge(
      pf::net::URLConnection& connection, const pf::net::AuthenticationChallenge& challenge);
  // Who answers the server-trust question above: the security policy, as it
  // stands, when no challenge block is set (a kept connection it accepted
  // is then not asked about again); empty, so every load is asked, when a
  // block answers. A subclass that answers the challenge in another way
  // overrides this as well.
  virtual pf::net::TrustAnswerer serverTrustAnswerer() const;
  bool connectionShouldUseCredentialStorage(pf::net::URLConnection&) const { return shouldUseCredentialStorage_; }
  virtual std::optional<pf::net::URLRequest> connectionWillSendRequest(pf::net::URLConnection& connection,
                                                                       const pf::net::URLRequest& proposed,
                                                                       const pf::net::URLResponse& redirect);
  virtual void connectionDidSendBodyData(pf::net::URLConnection&, std::int64_t bytesWritten,
                                         std::int64_t totalBytesWritten, std::int64_t totalBytesExpected);
  virtual void connectionDidReceiveResponse(pf::net::URLConnection&, const pf::net::URLResponse& response);
  virtual void connectionDidReceiveData(pf::net::URLConnection& connection, std::string_view data);
  virtual void connectionDidFinishLoading(pf::net::URLConnection&);
  virtual void connectionDidFailWithError(pf::net::URLConnection&, const pf::ErrorPtr& error);
  // What a response cache may keep of this load: the cache-response block's
  // answer when one is set; else nothing once the operation is cancelled;
  // else `proposed`. The platform's loader here keeps no response cache, so
  // no load asks this on its own; a cache in front of the loader (or a test)
  // asks it with the response and body about to be stored.
  virtual std::optional<pf::net::CachedURLResponse> connectionWillCacheResponse(
      pf::net::URLConnection& connection, const pf::net::CachedURLResponse& proposed);

 protected:
  void main() override;
  // Copies the blocks, queue and group into `target`.
  void copyInto(HTURLConnectionOperation& target) const;
  // Fills a made operation from its archive (all but the request).
  void decodeFrom(const pf::Value& archive);
  void setRequest(pf::net::URLRequest request);
  // The response and the body as they stand, without a copy, for a caller
  // that holds lock_ while it reads them.
  const std::optional<pf::net::URLResponse>& heldResponse() const PF_REQUIRES(lock_) { return response_; }
  const std::optional<std::string>& heldResponseData() const PF_REQUIRES(lock_) { return responseData_; }
  // Sets a completion block whose only work is to hand on to other queues
  // (the HTTP completion): once the operation has finished it runs at once on
  // the finishing thread, within the completion group, instead of first
  // travelling to the completion queue. completionBlock() returns it as given.
  void setHandOffCompletionBlock(std::function<void()> block);
  // Guards the operation's state and body; taken again by the same thread.
  mutable pf::RecursiveMutex lock_;

 private:
  struct ConnectionDelegate;
  void startLoading();
  void operationDidStart();
  static void operationDidPause(const std::shared_ptr<pf::net::URLConnection>& connection);
  bool isCurrentConnection(const pf::net::URLConnection& connection) const;
  void cancelConnection();
  void finish();
  void failLoad(const pf::ErrorPtr& error);
  void postNotification(const char* name);
  void setResponseData(std::optional<std::string> data);
  void setWrappedCompletionBlock(std::function<void()> block, bool handOff);

  std::set<std::string> runLoopModes_;
  pf::net::URLRequest request_ PF_GUARDED_BY(lock_);
  std::optional<pf::net::URLResponse> response_ PF_GUARDED_BY(lock_);
  pf::ErrorPtr error_ PF_GUARDED_BY(lock_);
  std::optional<std::string> responseData_ PF_GUARDED_BY(lock_);
  mutable std::optional<std::string> responseString_ PF_GUARDED_BY(lock_);
  mutable std::uint64_t responseStringEncoding_ PF_GUARDED_BY(lock_) = 0;
  bool shouldUseCredentialStorage_ = true;
  std::optional<pf::net::URLCredential> credential_;
  std::shared_ptr<HTSecurityPolicy> securityPolicy_;
  mutable std::shared_ptr<pf::OutputStream> outputStream_ PF_GUARDED_BY(lock_);
  pf::dispatch::QueuePtr completionQueue_ PF_GUARDED_BY(lock_);
  std::optional<pf::dispatch::Group> completionGroup_ PF_GUARDED_BY(lock_);
  pf::Value userInfo_;
  std::atomic<HTConnectionOperationState> state_{HTConnectionOperationState::Ready};
  std::shared_ptr<pf::net::URLConnection> connection_ PF_GUARDED_BY(lock_);  // network thread
  std::atomic<std::int64_t> totalBytesRead_{0};
  std::uint64_t backgroundTaskIdentifier_ PF_GUARDED_BY(lock_) = 0;
  std::shared_ptr<const std::function<void()>> completionBlock_ PF_GUARDED_BY(lock_);
  ProgressBlock uploadProgress_ PF_GUARDED_BY(lock_);
  ProgressBlock downloadProgress_ PF_GUARDED_BY(lock_);
  AuthenticationChallengeBlock authenticationChallenge_ PF_GUARDED_BY(lock_);
  RedirectResponseBlock redirectResponse_ PF_GUARDED_BY(lock_);
  CacheResponseBlock cacheResponse_ PF_GUARDED_BY(lock_);
};

}  // namespace http
