/*
 * Runs one URL load as an operation that can be paused, resumed and cancelled. Starting moves the
 * state to executing and has the network thread create the connection, which calls back through a
 * delegate that holds the operation. The response and the bytes are stored as they come; success,
 * failure and cancellation all meet in finish(), which sets the last state, starts the completion
 * block and posts the notification. A recursive lock guards the shared fields, and progress,
 * challenge and redirect blocks are copied out under it and called without it. Response, data and
 * end callbacks count only from the current connection.
 */
#include "http/HTURLConnectionOperation.h"

#include <cstdio>

#include "http/internal/HTNetworkingThread.h"
#include "http/internal/HTStringEncoding.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/QueueCheck.h"
#include "platform/net/NetworkThread.h"
#include "platform/net/OperationNotifications.h"
#include "platform/net/URLError.h"
#include "platform/uikit/Application.h"

namespace http {

using pf::net::URLConnection;
using pf::net::URLRequest;
using pf::net::URLResponse;
using OpState = HTConnectionOperationState;
using Lock = pf::RecursiveMutexLock;

const char* HTKeyPathFromOperationState(HTConnectionOperationState state) {
  // With no default case a compiler can warn when a new state lacks a name; the return after the
  // switch serves only values outside the enum.
  switch (state) {
    case OpState::Paused:
      return "isPaused";
    case OpState::Ready:
      return "isReady";
    case OpState::Executing:
      return "isExecuting";
    case OpState::Finished:
      return "isFinished";
  }
  return "state";
}

namespace {

// The table of moves between states. Finished is the end, a paused operation can only become ready
// again, and a move to the state already held is refused.
bool transitionAllowed(OpState from, OpState to, bool cancelled) {
  switch (from) {
    case OpState::Paused:
      return to == OpState::Ready;
    case OpState::Ready:
      // An operation cancelled before it ever ran goes straight from ready to finished; one that
      // is not cancelled has to execute first.
      return to == OpState::Paused || to == OpState::Executing || (to == OpState::Finished && cancelled);
    case OpState::Executing:
      return to == OpState::Paused || to == OpState::Finished;
    case OpState::Finished:
      return false;
  }
  return true;
}

// Scheme, host and port: credentials set for one origin stay with it.
bool sameOrigin(const pf::URL& a, const pf::URL& b) {
  // A change of scheme alone is enough: a redirect from https to http on the same host counts as
  // another origin, so the credential does not travel in the clear.
  return a.scheme() == b.scheme() && a.host() == b.host() && a.effectivePort() == b.effectivePort();
}

}  // namespace

// Forwards the connection's calls to the operation, which it keeps alive
// while the load runs (the connection drops it when the load ends).
struct HTURLConnectionOperation::ConnectionDelegate : pf::net::URLConnectionDelegate {
  explicit ConnectionDelegate(std::shared_ptr<HTURLConnectionOperation> op) : op(std::move(op)) {}
  // This reference closes a ring, since the operation holds the connection and the connection its
  // delegate. The operation cuts its side by emptying connection_ when the load ends or is paused.
  std::shared_ptr<HTURLConnectionOperation> op;

  pf::net::ChallengeAnswer willSendRequestForAuthenticationChallenge(
      URLConnection& c, const pf::net::AuthenticationChallenge& ch) override {
    return op->connectionWillSendRequestForAuthenticationChallenge(c, ch);
  }
  pf::net::TrustAnswerer serverTrustAnswerer(URLConnection&) override { return op->serverTrustAnswerer(); }
  std::optional<URLRequest> willSendRequest(URLConnection& c, const URLRequest& proposed,
                                            const URLResponse& redirect) override {
    return op->connectionWillSendRequest(c, proposed, redirect);
  }
  bool connectionShouldUseCredentialStorage(URLConnection& c) override {
    return op->connectionShouldUseCredentialStorage(c);
  }
  void didSendBodyData(URLConnection& c, std::int64_t a, std::int64_t b, std::int64_t e) override {
    op->connectionDidSendBodyData(c, a, b, e);
  }
  void didReceiveResponse(URLConnection& c, const URLResponse& r) override { op->connectionDidReceiveResponse(c, r); }
  void didReceiveData(URLConnection& c, std::string_view d) override { op->connectionDidReceiveData(c, d); }
  void didFinishLoading(URLConnection& c) override { op->connectionDidFinishLoading(c); }
  void didFailWithError(URLConnection& c, const pf::ErrorPtr& e) override { op->connectionDidFailWithError(c, e); }
};

std::shared_ptr<HTURLConnectionOperation> HTURLConnectionOperation::initWithRequest(URLRequest request) {
  // The methods use shared_from_this(), which needs an owning shared_ptr, so operations are made
  // here rather than on the stack.
  return std::make_shared<HTURLConnectionOperation>(Tag{}, std::move(request));
}

HTURLConnectionOperation::HTURLConnectionOperation(Tag, URLRequest request)
    : runLoopModes_{std::string(pf::RunLoop::kCommonModesName)},
      request_(std::move(request)),
      securityPolicy_(HTSecurityPolicy::defaultPolicy()) {}

HTURLConnectionOperation::~HTURLConnectionOperation() {
  // No lock is needed here: the last owner is gone. A background task still open has to be ended,
  // because the system may terminate an app that leaves one running past its time.
  if (outputStream_) outputStream_->close();
  if (backgroundTaskIdentifier_ != 0) pf::Application::shared().endBackgroundTask(backgroundTaskIdentifier_);
}

// -- state --------------------------------------------------------------------

bool HTURLConnectionOperation::isReady() const { return state_.load() == OpState::Ready && pf::Operation::isReady(); }
// These read the atomic state without the lock. A caller that acts on the answer must hold lock_
// if the state is not to change in between.
bool HTURLConnectionOperation::isExecuting() const { return state_.load() == OpState::Executing; }
bool HTURLConnectionOperation::isFinished() const { return state_.load() == OpState::Finished; }
bool HTURLConnectionOperation::isPaused() const { return state_.load() == OpState::Paused; }

// A refused move is silent, so a caller that depends on it reads the state again, as finish()
// does. The callers below already hold lock_, which makes the check and the store one step; taking
// it again works because the mutex is recursive.
void HTURLConnectionOperation::setState(OpState state) {
  if (!transitionAllowed(state_.load(), state, isCancelled())) return;
  Lock lock(lock_);
  state_.store(state);
}

void HTURLConnectionOperation::main() { startLoading(); }

// Reached from main() and from resume(). An operation that is neither cancelled nor ready, such as
// one already executing, is left alone.
void HTURLConnectionOperation::startLoading() {
  auto self = std::static_pointer_cast<HTURLConnectionOperation>(shared_from_this());
  std::function<void()> onNetworkThread;
  {
    Lock lock(lock_);
    if (isCancelled()) {
      // An operation cancelled before its start still has to become finished. cancelConnection()
      // then finds no connection, records the cancellation error and finishes directly from the
      // ready state.
      onNetworkThread = [self] { self->cancelConnection(); };
    } else if (isReady()) {
      setState(OpState::Executing);
      // Posted from here rather than from the network thread: the main queue
      // sees it before anything the load itself posts, and a load started on
      // the main thread does not wake that thread for it.
      postNotification(HTConnectionOperationStartNotification);
      onNetworkThread = [self] {
        self->operationDidStart();
        // Out on this turn of the network loop rather than the next.
        pf::net::sendStartedLoads();
      };
    }
  }
  // Sent once the lock is free: the network thread, woken at once, takes
  // the lock first thing, and would otherwise sleep again until this thread
  // let go of it (two more thread switches for every load).
  if (onNetworkThread) internal::performOnNetworkThread(std::move(onNetworkThread), runLoopModes_);
}

void HTURLConnectionOperation::operationDidStart() {
  {
    Lock lock(lock_);
    // All is checked again, as a cancel or a pause may have come in since the hand-off. The test
    // for a connection covers a start, pause and resume in quick succession: two of these calls
    // are then queued, the first creates the connection and the second finds it and does nothing.
    if (!isCancelled() && state_.load() == OpState::Executing && !connection_) {
      auto self = std::static_pointer_cast<HTURLConnectionOperation>(shared_from_this());
      connection_ = URLConnection::create(request_, std::make_shared<ConnectionDelegate>(self));
      // The connection's callbacks arrive on the network thread's run loop, which the queue checks
      // in the handlers below insist on.
      connection_->scheduleInRunLoop(internal::networkRunLoop());
      // Opened before the connection starts, so that the first bytes find a stream ready. If none
      // was set, the accessor creates one in memory.
      outputStream()->open();
      connection_->start();
    }
  }
}

void HTURLConnectionOperation::finish() {
  bool finished;
  {
    Lock lock(lock_);
    setState(OpState::Finished);
    finished = state_.load() == OpState::Finished;
  }
  // A load that was paused in the meantime refuses the move to finished. Neither the completion
  // block nor the notification may go out then, because the load can still be resumed.
  if (!finished) return;
  // The completion block starts as the state becomes finished, and the
  // notification follows: waking the main thread for it costs the finishing
  // thread a system call, which the completion's own hand-off (to the
  // processing queue) need not wait for.
  auto self = shared_from_this();
  // The local reference taken above keeps the operation alive through this call, even if the last
  // other owner lets go of it meanwhile.
  finishAsynchronously();
  postNotification(HTConnectionOperationFinishNotification);
}

void HTURLConnectionOperation::cancel() {
  Lock lock(lock_);
  // A repeated cancel stops here, so at most one cancelConnection() is queued from this method.
  if (isFinished() || isCancelled()) return;
  // Marked before anything is handed over, so that an operationDidStart() still waiting on the
  // network thread sees the cancellation and creates no connection.
  pf::Operation::cancel();
  // Only a running load needs the network thread. One that is still ready carries the mark, and
  // startLoading() finishes it when its turn comes.
  if (isExecuting()) {
    auto self = std::static_pointer_cast<HTURLConnectionOperation>(shared_from_this());
    internal::performOnNetworkThread([self] { self->cancelConnection(); }, runLoopModes_);
  }
}

void HTURLConnectionOperation::cancelConnection() {
  std::optional<pf::URL> url = request().url();
  pf::ErrorPtr error = pf::net::makeURLError(pf::net::kURLErrorCancelled, url ? &*url : nullptr);
  // The load may have ended by itself while this call was waiting; its result then stands.
  if (isFinished()) return;
  std::shared_ptr<URLConnection> connection;
  {
    Lock lock(lock_);
    // The local copy keeps the connection alive while failLoad() empties connection_, as the
    // reference passed on below still points to it.
    connection = connection_;
  }
  if (connection) {
    connection->cancel();
    // The cancellation takes the same path as a network failure: the error is stored, the stream
    // closed and the operation finished.
    connectionDidFailWithError(*connection, error);
  } else {
    {
      Lock lock(lock_);
      // Cancelled before a connection was made, so there is nothing to stop and only the error
      // needs recording.
      error_ = error;
    }
    finish();
  }
}

// Pausing a running load drops its connection but keeps the output stream and the bytes in it, so
// that a resumed load can add to them.
void HTURLConnectionOperation::pause() {
  if (isPaused() || isFinished() || isCancelled()) return;
  Lock lock(lock_);
  if (isExecuting()) {
    // The running connection is let go at once, so that nothing it still
    // delivers counts; the network thread then stops it.
    std::shared_ptr<URLConnection> running = std::move(connection_);
    connection_.reset();
    // The task holds the connection and not the operation, so a resume may create a new connection
    // before this one is stopped without the two getting mixed up.
    internal::performOnNetworkThread([running] { operationDidPause(running); }, runLoopModes_);
    // An observer that counts starts against finishes stays balanced this way: the pause takes
    // back one start, and the resume posts another.
    postNotification(HTConnectionOperationFinishNotification);
  }
  // This also covers an operation that has not started yet; it is no longer ready and waits for
  // resume().
  setState(OpState::Paused);
}

void HTURLConnectionOperation::operationDidPause(const std::shared_ptr<URLConnection>& connection) {
  if (connection) connection->cancel();
}

// Compares addresses, not contents. After a pause connection_ is empty, so a late callback from
// the old connection matches nothing, and after a resume it differs from the new one.
bool HTURLConnectionOperation::isCurrentConnection(const URLConnection& connection) const {
  Lock lock(lock_);
  return connection_.get() == &connection;
}

void HTURLConnectionOperation::resume() {
  if (!isPaused()) return;
  {
    Lock lock(lock_);
    // startLoading() acts only on a ready operation, so this move has to come first.
    setState(OpState::Ready);
  }
  // Outside the lock, as any start (see startLoading).
  startLoading();
}

// -- notifications and blocks -------------------------------------------------

void HTURLConnectionOperation::postNotification(const char* name) {
  // Keeps the operation alive until the main queue has posted, because observers receive its
  // address. The name is captured as a bare pointer and must therefore outlive the hand-off, as a
  // string constant does.
  auto self = shared_from_this();
  // The request's URL travels with the notification so that the activity
  // indicators of both stacks can count this operation without touching it.
  // Only its text is copied: that is all the notification carries.
  std::optional<std::string> url;
  {
    Lock lock(lock_);
    if (const auto& requestURL = request_.url()) url = requestURL->string();
  }
  pf::dispatch::async(pf::dispatch::mainQueue(), [self, name, url = std::move(url)]() mutable {
    pf::Value info;
    if (url) {
      pf::Dictionary entries;
      entries.set(pf::net::kNetworkingOperationRequestURLKey, std::move(*url));
      info = pf::Value(std::move(entries));
    }
    pf::NotificationCenter::defaultCenter().post(name, static_cast<const void*>(self.get()), info);
  });
}

void HTURLConnectionOperation::setCompletionBlock(std::function<void()> block) {
  setWrappedCompletionBlock(std::move(block), false);
}

// The block runs directly on the thread that finishes the operation, so it should be short and
// pass longer work on. A block given to setCompletionBlock() goes to the completion queue instead,
// or to the main queue if none is set.
void HTURLConnectionOperation::setHandOffCompletionBlock(std::function<void()> block) {
  setWrappedCompletionBlock(std::move(block), true);
}

void HTURLConnectionOperation::setWrappedCompletionBlock(std::function<void()> block, bool handOff) {
  Lock lock(lock_);
  if (!block) {
    completionBlock_.reset();
    pf::Operation::setCompletionBlock(nullptr);
    return;
  }
  // One block, held by the accessor and the wrapper alike, rather than a
  // copy of it (and of all it holds) for each.
  auto shared = std::make_shared<const std::function<void()>>(std::move(block));
  completionBlock_ = shared;
  std::weak_ptr<HTURLConnectionOperation> weak =
      std::static_pointer_cast<HTURLConnectionOperation>(shared_from_this());
  // The base class stores this wrapper inside the operation, so a strong reference here would keep
  // the operation alive for good.
  pf::Operation::setCompletionBlock([weak, block = std::move(shared), handOff] {
    auto op = weak.lock();
    if (!op) return;
    pf::dispatch::Group group = op->completionGroup().value_or(internal::connectionCompletionGroup());
    if (handOff) {
      // The group counts as busy while the block runs. Work the block adds to the group before it
      // returns therefore has no gap before it in which the group would look done.
      group.enter();
      (*block)();
      group.leave();
    } else {
      pf::dispatch::QueuePtr queue = op->completionQueue();
      if (!queue) queue = pf::dispatch::mainQueue();
      // The task holds the operation itself, so that it is still there when the block runs on the
      // other queue.
      group.async(queue, [op, block] { (*block)(); });
    }
    // Drops the block (and whatever it holds) once the group's work is done:
    // at once when nothing is outstanding, sparing a worker's wake-up.
    if (group.wait(0)) {
      // A completion block often captures its own operation, which then owns itself through the
      // block; dropping the block cuts that ring.
      op->setCompletionBlock(nullptr);
      return;
    }
    group.notify(internal::connectionOperationQueue(), [weak] {
      if (auto strong = weak.lock()) strong->setCompletionBlock(nullptr);
    });
  });
}

// Gives back the block as the caller set it, not the wrapper around it. The batch code relies on
// this: it wraps the result once more and sets it again.
std::function<void()> HTURLConnectionOperation::completionBlock() const {
  Lock lock(lock_);
  return completionBlock_ ? *completionBlock_ : std::function<void()>();
}

void HTURLConnectionOperation::setUploadProgressBlock(ProgressBlock block) {
  Lock lock(lock_);
  uploadProgress_ = std::move(block);
}

void HTURLConnectionOperation::setDownloadProgressBlock(ProgressBlock block) {
  Lock lock(lock_);
  downloadProgress_ = std::move(block);
}

HTURLConnectionOperation::ProgressBlock HTURLConnectionOperation::uploadProgressBlock() const {
  Lock lock(lock_);
  return uploadProgress_;
}

HTURLConnectionOperation::ProgressBlock HTURLConnectionOperation::downloadProgressBlock() const {
  Lock lock(lock_);
  return downloadProgress_;
}

void HTURLConnectionOperation::setWillSendRequestForAuthenticationChallengeBlock(AuthenticationChallengeBlock block) {
  Lock lock(lock_);
  authenticationChallenge_ = std::move(block);
}

void HTURLConnectionOperation::setCacheResponseBlock(CacheResponseBlock block) {
  Lock lock(lock_);
  cacheResponse_ = std::move(block);
}

HTURLConnectionOperation::CacheResponseBlock HTURLConnectionOperation::cacheResponseBlock() const {
  Lock lock(lock_);
  return cacheResponse_;
}

void HTURLConnectionOperation::setRedirectResponseBlock(RedirectResponseBlock block) {
  Lock lock(lock_);
  redirectResponse_ = std::move(block);
}

void HTURLConnectionOperation::setShouldExecuteAsBackgroundTaskWithExpirationHandler(std::function<void()> handler) {
  Lock lock(lock_);
  // One background task per operation: while one is open, a further call is ignored together with
  // its handler.
  if (backgroundTaskIdentifier_ != 0) return;
  std::weak_ptr<HTURLConnectionOperation> weak =
      std::static_pointer_cast<HTURLConnectionOperation>(shared_from_this());
  backgroundTaskIdentifier_ = pf::Application::shared().beginBackgroundTask([weak, handler] {
    // The caller's handler goes first and so still sees the load as it was before the cancel.
    if (handler) handler();
    if (auto op = weak.lock()) {
      op->cancel();
      Lock l(op->lock_);
      pf::Application::shared().endBackgroundTask(op->backgroundTaskIdentifier_);
      // Cleared so that the destructor does not end the same task a second time.
      op->backgroundTaskIdentifier_ = pf::Application::kBackgroundTaskInvalid;
    }
  });
}

std::uint64_t HTURLConnectionOperation::backgroundTaskIdentifier() const {
  Lock lock(lock_);
  return backgroundTaskIdentifier_;
}

// -- accessors ----------------------------------------------------------------

URLRequest HTURLConnectionOperation::request() const {
  Lock lock(lock_);
  return request_;
}

void HTURLConnectionOperation::setRequest(URLRequest request) {
  Lock lock(lock_);
  request_ = std::move(request);
}

std::optional<URLResponse> HTURLConnectionOperation::response() const {
  Lock lock(lock_);
  return response_;
}

pf::ErrorPtr HTURLConnectionOperation::error() const {
  Lock lock(lock_);
  return error_;
}

std::optional<std::string> HTURLConnectionOperation::responseData() const {
  Lock lock(lock_);
  return responseData_;
}

void HTURLConnectionOperation::setResponseData(std::optional<std::string> data) {
  Lock lock(lock_);
  responseData_ = std::move(data);
}

std::uint64_t HTURLConnectionOperation::responseStringEncoding() const {
  Lock lock(lock_);
  // Worked out on first use and kept; 0 stands for not known yet. A response without a charset
  // name and one with a name that is not recognised both give UTF-8. Before any response arrives
  // nothing is worked out.
  if (responseStringEncoding_ == 0 && response_) {
    std::uint64_t encoding = internal::kUTF8StringEncoding;
    if (const auto& name = response_->textEncodingName()) {
      if (auto known = internal::encodingForIANACharSetName(*name)) encoding = *known;
    }
    responseStringEncoding_ = encoding;
  }
  return responseStringEncoding_;
}

std::optional<std::string> HTURLConnectionOperation::responseString() const {
  Lock lock(lock_);
  // Text is decoded once and kept, and only when both a response and its data are there. The
  // nested call for the encoding takes lock_ again, which the recursive mutex allows.
  if (!responseString_ && response_ && responseData_) {
    responseString_ = internal::decodeText(*responseData_, responseStringEncoding());
  }
  return responseString_;
}

// The upload stream has no field of its own. It is the body stream of the request, so setRequest()
// replaces it as well.
std::shared_ptr<pf::InputStream> HTURLConnectionOperation::inputStream() const {
  Lock lock(lock_);
  return request_.httpBodyStream();
}

void HTURLConnectionOperation::setInputStream(std::shared_ptr<pf::InputStream> stream) {
  Lock lock(lock_);
  request_.setHTTPBodyStream(std::move(stream));
}

std::shared_ptr<pf::OutputStream> HTURLConnectionOperation::outputStream() const {
  Lock lock(lock_);
  // Created on first use. After a finished memory load the field is empty again, so asking then
  // gives a new, empty stream; the body is in responseData().
  if (!outputStream_) outputStream_ = pf::OutputStream::toMemory();
  return outputStream_;
}

void HTURLConnectionOperation::setOutputStream(std::shared_ptr<pf::OutputStream> stream) {
  Lock lock(lock_);
  // Setting the stream already in use must not reach the close below, which would shut the very
  // stream being kept.
  if (stream == outputStream_) return;
  if (outputStream_) outputStream_->close();
  outputStream_ = std::move(stream);
}

pf::dispatch::QueuePtr HTURLConnectionOperation::completionQueue() const {
  Lock lock(lock_);
  return completionQueue_;
}

void HTURLConnectionOperation::setCompletionQueue(pf::dispatch::QueuePtr queue) {
  Lock lock(lock_);
  completionQueue_ = std::move(queue);
}

std::optional<pf::dispatch::Group> HTURLConnectionOperation::completionGroup() const {
  Lock lock(lock_);
  return completionGroup_;
}

void HTURLConnectionOperation::setCompletionGroup(std::optional<pf::dispatch::Group> group) {
  Lock lock(lock_);
  completionGroup_ = std::move(group);
}

std::string HTURLConnectionOperation::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  auto req = request();
  auto resp = response();
  std::string requestText = req.url() ? "<NSMutableURLRequest: " + req.url()->string() + ">" : "(null)";
  std::string responseText = resp ? "<NSHTTPURLResponse: " + resp->url().string() + ">" : "(null)";
  return std::string("<") + className() + ": " + address + ", state: " + HTKeyPathFromOperationState(state()) +
         ", cancelled: " + (isCancelled() ? "YES" : "NO") + " request: " + requestText +
         ", response: " + responseText + ">";
}

void HTURLConnectionOperation::copyInto(HTURLConnectionOperation& target) const {
  Lock lock(lock_);
  // The target is a new operation that nobody else sees yet; its lock is
  // free.
  Lock targetLock(target.lock_);
  // Blocks, completion queue and completion group carry over. The response, the data, the error
  // and the completion block do not, so the copy can be started as a load of its own.
  target.uploadProgress_ = uploadProgress_;
  target.downloadProgress_ = downloadProgress_;
  target.authenticationChallenge_ = authenticationChallenge_;
  target.redirectResponse_ = redirectResponse_;
  target.cacheResponse_ = cacheResponse_;
  target.completionQueue_ = completionQueue_;
  target.completionGroup_ = completionGroup_;
}

std::shared_ptr<HTURLConnectionOperation> HTURLConnectionOperation::copy() const {
  auto op = initWithRequest(request());
  copyInto(*op);
  return op;
}

// -- the connection's calls ---------------------------------------------------

pf::net::ChallengeAnswer HTURLConnectionOperation::connectionWillSendRequestForAuthenticationChallenge(
    URLConnection& connection, const pf::net::AuthenticationChallenge& challenge) {
  PF_DCHECK_ON_QUEUE(internal::isNetworkThread());
  AuthenticationChallengeBlock block;
  {
    Lock lock(lock_);
    block = authenticationChallenge_;
  }
  // A block set by the caller decides alone: neither the security policy nor the stored credential
  // is consulted after it.
  if (block) return block(connection, challenge);
  pf::net::ChallengeAnswer answer;
  const auto& space = challenge.protectionSpace;
  if (space.authenticationMethod == pf::net::kAuthenticationMethodServerTrust) {
    // The host from the protection space is the name the certificate is checked against. A missing
    // trust object, a missing policy and a refusal all cancel the challenge; none of them falls
    // through to default handling.
    if (space.serverTrust && securityPolicy_ &&
        securityPolicy_->evaluateServerTrust(*space.serverTrust, space.host)) {
      answer.disposition = pf::net::ChallengeDisposition::UseCredential;
      answer.credential = pf::net::URLCredential::forTrust(space.serverTrust);
    } else {
      answer.disposition = pf::net::ChallengeDisposition::CancelAuthenticationChallenge;
    }
    return answer;
  }
  // The credential is offered once. A failure count of 1 means that an attempt was already
  // rejected, and offering the same credential again would only repeat that.
  if (challenge.previousFailureCount == 0 && credential_) {
    answer.disposition = pf::net::ChallengeDisposition::UseCredential;
    answer.credential = credential_;
  }
  // Otherwise default handling: the load goes on without a credential.
  return answer;
}

namespace {
// Names, among trust answerers, an operation's own answer: its security
// policy's evaluation.
constexpr char kSecurityPolicyRule = 0;
}  // namespace

pf::net::TrustAnswerer HTURLConnectionOperation::serverTrustAnswerer() const {
  Lock lock(lock_);
  // A challenge block answers as it likes: each load is asked.
  if (authenticationChallenge_ || !securityPolicy_) return {};
  // The revision goes along so that an answer can be tied to the settings it was given under: one
  // call to setSSLPinningMode() moves it from 3 to 4, and answers from revision 3 no longer speak
  // for the policy.
  return pf::net::TrustAnswerer(&kSecurityPolicyRule, securityPolicy_, securityPolicy_->revision());
}

std::optional<pf::net::CachedURLResponse> HTURLConnectionOperation::connectionWillCacheResponse(
    URLConnection& connection, const pf::net::CachedURLResponse& proposed) {
  CacheResponseBlock block;
  {
    Lock lock(lock_);
    block = cacheResponse_;
  }
  if (block) return block(connection, proposed);
  // Without a block, a cancelled load leaves nothing for the cache.
  if (isCancelled()) return std::nullopt;
  return proposed;
}

std::optional<URLRequest> HTURLConnectionOperation::connectionWillSendRequest(URLConnection& connection,
                                                                              const URLRequest& proposed,
                                                                              const URLResponse& redirect) {
  PF_DCHECK_ON_QUEUE(internal::isNetworkThread());
  URLRequest next = proposed;
  // A credential meant for this server is not handed to another one.
  if (next.url() && !sameOrigin(*next.url(), redirect.url())) {
    next.headers().remove("Authorization");
    next.headers().remove("Proxy-Authorization");
  }
  RedirectResponseBlock block;
  {
    Lock lock(lock_);
    block = redirectResponse_;
  }
  // The block sees the request after the credential headers have been removed, and its answer is
  // returned unchanged.
  if (block) return block(connection, next, redirect);
  return next;
}

void HTURLConnectionOperation::connectionDidSendBodyData(URLConnection&, std::int64_t bytesWritten,
                                                         std::int64_t totalBytesWritten,
                                                         std::int64_t totalBytesExpected) {
  PF_DCHECK_ON_QUEUE(internal::isNetworkThread());
  {
    // Without a block there is nothing to call: the main thread is not woken.
    Lock lock(lock_);
    if (!uploadProgress_) return;
  }
  auto self = std::static_pointer_cast<HTURLConnectionOperation>(shared_from_this());
  pf::dispatch::async(pf::dispatch::mainQueue(), [self, bytesWritten, totalBytesWritten, totalBytesExpected] {
    ProgressBlock block;
    {
      Lock lock(self->lock_);
      // Read again on the main queue, because the block may have been replaced or cleared since
      // the bytes were sent.
      block = self->uploadProgress_;
    }
    if (block) block(bytesWritten, totalBytesWritten, totalBytesExpected);
  });
}

void HTURLConnectionOperation::connectionDidReceiveResponse(URLConnection& connection, const URLResponse& response) {
  PF_DCHECK_ON_QUEUE(internal::isNetworkThread());
  Lock lock(lock_);
  if (!isCurrentConnection(connection)) return;
  // A resumed load that the server answers with the whole entity instead of
  // the missing range starts the memory body afresh, so no bytes repeat.
  bool resumed = request_.valueForHTTPHeaderField("Range").has_value();
  // With 400 of 1000 bytes in memory, a 206 answer brings the other 600 and they are appended. A
  // 200 answer brings all 1000, and keeping the old stream would leave 1400.
  if (resumed && response.statusCode() == 200 && outputStream_ &&
      outputStream_->propertyForKey(pf::kStreamDataWrittenToMemoryStreamKey).isData()) {
    outputStream_->close();
    outputStream_ = pf::OutputStream::toMemory();
    outputStream_->open();
  }
  response_ = response;
  // The text and its encoding are derived from the response, so both are worked out again for the
  // new one.
  responseString_.reset();
  responseStringEncoding_ = 0;
}

void HTURLConnectionOperation::connectionDidReceiveData(URLConnection& connection, std::string_view data) {
  PF_DCHECK_ON_QUEUE(internal::isNetworkThread());
  pf::ErrorPtr failure;
  {
    Lock lock(lock_);
    // Bytes that come in after a pause are not kept: the resume asks for
    // them again from the offset the pause recorded.
    if (state_.load() != OpState::Executing || !isCurrentConnection(connection)) return;
    auto stream = outputStream();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    std::size_t written = 0;
    // A stream may take only part of what it is offered: if 600 of 1000 bytes are written, the
    // next turn offers the other 400.
    while (written < data.size()) {
      if (!stream->hasSpaceAvailable()) {
        failure = stream->streamError();
        // The stream's own error comes first. The substitute keeps failure from being null, which
        // would read as success below.
        if (!failure) failure = pf::Error::withMessage(pf::kPOSIXErrorDomain, 28 /* ENOSPC */, "The output stream has no room");
        break;
      }
      long n = stream->write(bytes + written, data.size() - written);
      if (n <= 0) {
        // A short write is a failure: the body would otherwise be cut
        // without anyone knowing.
        failure = stream->streamError();
        if (!failure) failure = pf::Error::withMessage(pf::kPOSIXErrorDomain, 5 /* EIO */, "The output stream took no bytes");
        break;
      }
      written += static_cast<std::size_t>(n);
    }
  }
  if (failure) {
    // Reached with the lock released. The connection is stopped first, then the failure takes the
    // same path as one from the network.
    connection.cancel();
    connectionDidFailWithError(connection, failure);
    return;
  }
  auto self = std::static_pointer_cast<HTURLConnectionOperation>(shared_from_this());
  const auto length = static_cast<std::int64_t>(data.size());
  {
    // Without a block only the count moves, here: the main thread is not
    // woken for every chunk of a load nobody watches.
    Lock lock(lock_);
    if (!downloadProgress_) {
      // Each chunk is counted once, either here or in the block queued for the main thread.
      totalBytesRead_.fetch_add(length);
      return;
    }
  }
  pf::dispatch::async(pf::dispatch::mainQueue(), [self, length] {
    // fetch_add returns the count before the addition, so the length is added once more: 1000
    // bytes so far and a chunk of 500 report 1500.
    std::int64_t total = self->totalBytesRead_.fetch_add(length) + length;
    ProgressBlock block;
    std::int64_t expected = URLResponse::kUnknownLength;
    {
      Lock lock(self->lock_);
      block = self->downloadProgress_;
      if (self->response_) expected = self->response_->expectedContentLength();
    }
    if (block) block(length, total, expected);
  });
}

void HTURLConnectionOperation::connectionDidFinishLoading(URLConnection& connection) {
  PF_DCHECK_ON_QUEUE(internal::isNetworkThread());
  {
    Lock lock(lock_);
    if (!isCurrentConnection(connection)) return;
    auto stream = outputStream();
    pf::Value written = stream->propertyForKey(pf::kStreamDataWrittenToMemoryStreamKey);
    // Only a memory stream hands its bytes back. With any other stream the body is wherever that
    // stream wrote it, and responseData() stays empty.
    if (written.isData()) {
      const auto& bytes = written.data();
      setResponseData(std::string(bytes.begin(), bytes.end()));
    } else {
      setResponseData(std::nullopt);
    }
    stream->close();
    // A file stream stays attached (closed); a memory one has given its bytes.
    if (responseData_) outputStream_.reset();
    // From here on no callback from this connection counts as current, so a late one cannot finish
    // the operation twice.
    connection_.reset();
  }
  // Called after the lock is released, so that completion work does not start while this thread
  // holds it.
  finish();
}

void HTURLConnectionOperation::connectionDidFailWithError(URLConnection& connection, const pf::ErrorPtr& error) {
  PF_DCHECK_ON_QUEUE(internal::isNetworkThread());
  if (!isCurrentConnection(connection)) return;
  failLoad(error);
}

void HTURLConnectionOperation::failLoad(const pf::ErrorPtr& error) {
  {
    Lock lock(lock_);
    // Stored before finish(), because the completion block starts there and is likely to read it.
    // Bytes received before the failure are not moved to responseData().
    error_ = error;
    if (outputStream_) {
      outputStream_->close();
      if (responseData_) outputStream_.reset();
    }
    connection_.reset();
  }
  finish();
}

// -- batches ------------------------------------------------------------------

std::vector<std::shared_ptr<pf::Operation>> HTURLConnectionOperation::batchOfRequestOperations(
    const Operations& operations, std::function<void(std::size_t, std::size_t)> progress,
    std::function<void(const Operations&)> completion) {
  // An empty batch still gives one operation to queue, so the caller needs no special case and its
  // completion is called with an empty list.
  if (operations.empty()) {
    return {pf::BlockOperation::create([completion] {
      pf::dispatch::async(pf::dispatch::mainQueue(), [completion] {
        if (completion) completion({});
      });
    })};
  }
  pf::dispatch::Group group;
  // Two things have to be over before the batch completes. The dependencies added below wait for
  // the loads to finish, and the group then waits for their completion blocks, which run later on
  // queues of their own.
  auto batchDone = pf::BlockOperation::create([group, operations, completion]() mutable {
    group.notify(pf::dispatch::mainQueue(), [operations, completion] {
      if (completion) completion(operations);
    });
  });
  // Held weakly, since each operation's completion block gets this list; strong references would
  // make the operations keep one another alive.
  std::vector<std::weak_ptr<HTURLConnectionOperation>> members(operations.begin(), operations.end());
  const std::size_t total = operations.size();
  for (const auto& op : operations) {
    // Replaces a group set earlier, so that the completion work of all members is counted in one
    // place.
    op->setCompletionGroup(group);
    std::function<void()> original = op->completionBlock();
    op->setCompletionBlock([original, members, progress, total, group]() mutable {
      if (original) original();
      std::size_t finished = 0;
      for (const auto& weak : members) {
        // Counted when the block runs, not when the load ended: if two of three loads are over
        // before the first block gets its turn, that block already reports 2 of 3.
        if (auto member = weak.lock(); member && member->isFinished()) ++finished;
      }
      if (progress) progress(finished, total);
      group.leave();
    });
    // Matches the leave at the end of the completion block. All enters are made before the
    // operations are returned for queueing, so the group cannot run empty between two members.
    group.enter();
    batchDone->addDependency(op);
  }
  std::vector<std::shared_ptr<pf::Operation>> result(operations.begin(), operations.end());
  // The closing operation is part of the result and has to be queued with the others, or the batch
  // completion is not called.
  result.push_back(batchDone);
  return result;
}

}  // namespace http
