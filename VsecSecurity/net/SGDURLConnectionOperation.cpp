/*
 * Runs one URL connection as a pausable, cancellable operation with states ready, executing,
 * paused and finished. Callers change state under the recursive lock_, and the connection work is
 * sent to one network thread shared by all operations, where the delegate methods gather the reply
 * in an output stream. Success, failure and cancellation end in finish(), which runs the
 * completion block once and drops the operation's hold on itself. dataMutex_ guards the fields;
 * where both locks are needed, lock_ is taken first, and user blocks are copied out and called
 * without dataMutex_.
 */
#include "VsecSecurity/net/SGDURLConnectionOperation.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "VsecSecurity/net/internal/VSECStringEncoding.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/QueueCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopThread.h"
#include "platform/net/OperationNotifications.h"
#include "platform/net/URLError.h"
#include "platform/uikit/Application.h"

namespace vsec {
namespace {

// A process thread rather than a part of the SDK runtime: it keeps no state
// of the SDK's, only runs the connections' callbacks, and is stopped in the
// process's shutdown order (pf::stopProcessThreads).
constinit pf::SharedRunLoopThread networkThread(kSGDNetworkThreadName);

// How long a write may find no space in the output stream before the
// operation fails (pf::Clock monotonic time).
constexpr double kOutputStreamStallSeconds = 30.0;

// The result is used as text in description().
const char* stateKey(SGDOperationState s) {
  switch (s) {
    case SGDOperationState::Paused: return "isPaused";
    case SGDOperationState::Ready: return "isReady";
    case SGDOperationState::Executing: return "isExecuting";
    case SGDOperationState::Finished: return "isFinished";
  }
  return "state";
}

// The whole state machine: finished is final, paused leads only to ready, and ready may jump to
// finished only when cancelled. So an operation that has been paused must pass through ready
// before it can execute again.
bool transitionAllowed(SGDOperationState from, SGDOperationState to, bool cancelled) {
  switch (from) {
    case SGDOperationState::Paused: return to == SGDOperationState::Ready;
    case SGDOperationState::Ready:
      return to == SGDOperationState::Paused || to == SGDOperationState::Executing ||
             (to == SGDOperationState::Finished && cancelled);
    case SGDOperationState::Executing:
      return to == SGDOperationState::Paused || to == SGDOperationState::Finished;
    case SGDOperationState::Finished: return false;
  }
  return true;
}

std::string pointerText(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// All three parts must match, so going from https to http on the same host already counts as a
// different origin.
bool sameOrigin(const pf::URL& a, const pf::URL& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.effectivePort() == b.effectivePort();
}

}  // namespace

// ---------------------------------------------------------------------------
// construction and configuration

std::shared_ptr<SGDURLConnectionOperation> SGDURLConnectionOperation::create(pf::net::URLRequest request) {
  return std::make_shared<SGDURLConnectionOperation>(std::move(request));
}

// The operation must be owned by a shared_ptr, as create() arranges: start(), cancel() and others
// call shared_from_this(), which throws otherwise.
SGDURLConnectionOperation::SGDURLConnectionOperation(pf::net::URLRequest request) {
  lock_.setName(kSGDNetworkingOperationLockName);
  pf::MutexLock l(dataMutex_);
  runLoopModes_ = {std::string(pf::RunLoop::kCommonModesName)};
  request_ = std::move(request);
}

SGDURLConnectionOperation::~SGDURLConnectionOperation() {
  std::shared_ptr<pf::OutputStream> stream;
  std::uint64_t task = 0;
  {
    // The fields are taken out under the mutex and released after it, so closing the stream and
    // ending the background task happen with no lock held.
    pf::MutexLock l(dataMutex_);
    stream = std::move(outputStream_);
    task = backgroundTask_;
  }
  // The operation closes whatever stream it holds, including one supplied by the caller.
  if (stream) stream->close();
  if (task != pf::Application::kBackgroundTaskInvalid) pf::Application::shared().endBackgroundTask(task);
}

std::set<std::string> SGDURLConnectionOperation::runLoopModes() const {
  pf::MutexLock l(dataMutex_);
  return runLoopModes_;
}

void SGDURLConnectionOperation::setRunLoopModes(std::set<std::string> modes) {
  pf::MutexLock l(dataMutex_);
  runLoopModes_ = std::move(modes);
}

std::optional<pf::net::URLCredential> SGDURLConnectionOperation::credential() const {
  pf::MutexLock l(dataMutex_);
  return credential_;
}

void SGDURLConnectionOperation::setCredential(std::optional<pf::net::URLCredential> credential) {
  pf::MutexLock l(dataMutex_);
  credential_ = std::move(credential);
}

pf::Value SGDURLConnectionOperation::userInfo() const {
  pf::MutexLock l(dataMutex_);
  return userInfo_;
}

void SGDURLConnectionOperation::setUserInfo(pf::Value userInfo) {
  pf::MutexLock l(dataMutex_);
  userInfo_ = std::move(userInfo);
}

void SGDURLConnectionOperation::setUploadProgressBlock(UploadProgressBlock block) {
  pf::MutexLock l(dataMutex_);
  uploadProgress_ = std::move(block);
}

void SGDURLConnectionOperation::setDownloadProgressBlock(DownloadProgressBlock block) {
  pf::MutexLock l(dataMutex_);
  downloadProgress_ = std::move(block);
}

void SGDURLConnectionOperation::setWillSendRequestForAuthenticationChallengeBlock(
    AuthenticationChallengeBlock block) {
  pf::MutexLock l(dataMutex_);
  authenticationChallenge_ = std::move(block);
}

void SGDURLConnectionOperation::setCacheResponseBlock(CacheResponseBlock block) {
  pf::MutexLock l(dataMutex_);
  cacheResponse_ = std::move(block);
}

void SGDURLConnectionOperation::setRedirectResponseBlock(RedirectResponseBlock block) {
  pf::MutexLock l(dataMutex_);
  redirectResponse_ = std::move(block);
}

void SGDURLConnectionOperation::setCompletionBlock(CompletionBlock block) {
  SGDLockHolder l(lock_);
  pf::MutexLock d(dataMutex_);
  completion_ = std::move(block);
}

SGDURLConnectionOperation::CompletionBlock SGDURLConnectionOperation::completionBlock() const {
  pf::MutexLock d(dataMutex_);
  return completion_;
}

void SGDURLConnectionOperation::runCompletionBlock() {
  CompletionBlock block;
  {
    pf::MutexLock d(dataMutex_);
    // Taken out before it is called, for two reasons: the block may use accessors that lock
    // dataMutex_, and it usually captures the operation, so dropping it ends that reference cycle.
    // It also means a block runs at most once for each time it is set.
    block = std::move(completion_);
    // A moved-from std::function is left in an unspecified state, so it is cleared explicitly.
    completion_ = nullptr;
  }
  if (block) block();
}

std::shared_ptr<pf::InputStream> SGDURLConnectionOperation::inputStream() const {
  pf::MutexLock l(dataMutex_);
  // There is no separate field for the input stream: it is the request's body stream, so replacing
  // the request replaces this as well.
  return request_.httpBodyStream();
}

void SGDURLConnectionOperation::setInputStream(std::shared_ptr<pf::InputStream> stream) {
  pf::MutexLock l(dataMutex_);
  pf::net::URLRequest copy = request_;
  copy.setHTTPBodyStream(std::move(stream));
  request_ = std::move(copy);
}

std::shared_ptr<pf::OutputStream> SGDURLConnectionOperation::outputStream() {
  {
    pf::MutexLock l(dataMutex_);
    if (outputStream_) return outputStream_;
  }
  // Nobody supplied a stream, so the body will be gathered in memory. That is also the kind
  // didFinishLoading() can turn into responseData; reading the stream therefore has the side
  // effect of installing one. The mutex is released first because setOutputStream() takes it.
  setOutputStream(pf::OutputStream::toMemory());
  pf::MutexLock l(dataMutex_);
  return outputStream_;
}

void SGDURLConnectionOperation::setOutputStream(std::shared_ptr<pf::OutputStream> stream) {
  SGDLockHolder l(lock_);
  std::shared_ptr<pf::OutputStream> old;
  {
    pf::MutexLock d(dataMutex_);
    // Setting the same stream again must stop here; otherwise the stream still in use would be
    // closed below as the old one.
    if (stream == outputStream_) return;
    old = std::move(outputStream_);
    outputStream_ = std::move(stream);
  }
  if (old) old->close();
}

void SGDURLConnectionOperation::setShouldExecuteAsBackgroundTaskWithExpirationHandler(
    std::function<void()> handler) {
  SGDLockHolder l(lock_);
  {
    pf::MutexLock d(dataMutex_);
    // One background task at a time: a second call is ignored and its handler dropped. lock_ stays
    // held until the identifier is stored, so two callers cannot both begin a task.
    if (backgroundTask_ != pf::Application::kBackgroundTaskInvalid) return;
  }
  // A weak reference, so the pending task does not keep the operation alive. If the operation is
  // already gone when time runs out, its destructor has ended the task.
  std::weak_ptr<SGDURLConnectionOperation> weak = weak_from_this();
  std::uint64_t task = pf::Application::shared().beginBackgroundTask([weak, handler] {
    if (handler) handler();
    if (auto self = weak.lock()) {
      self->cancel();
      std::uint64_t id;
      {
        pf::MutexLock d(self->dataMutex_);
        // The identifier is taken and cleared in one step under the mutex, so the destructor finds
        // it invalid and does not end the task a second time.
        id = self->backgroundTask_;
        self->backgroundTask_ = pf::Application::kBackgroundTaskInvalid;
      }
      if (id != pf::Application::kBackgroundTaskInvalid) pf::Application::shared().endBackgroundTask(id);
    }
  });
  pf::MutexLock d(dataMutex_);
  backgroundTask_ = task;
}

std::uint64_t SGDURLConnectionOperation::backgroundTaskIdentifier() const {
  pf::MutexLock l(dataMutex_);
  return backgroundTask_;
}

// ---------------------------------------------------------------------------
// state

SGDOperationState SGDURLConnectionOperation::state() const { return state_.load(); }
bool SGDURLConnectionOperation::isPaused() const { return state_.load() == SGDOperationState::Paused; }
bool SGDURLConnectionOperation::isReady() const { return state_.load() == SGDOperationState::Ready; }
bool SGDURLConnectionOperation::isExecuting() const { return state_.load() == SGDOperationState::Executing; }
bool SGDURLConnectionOperation::isFinished() const { return state_.load() == SGDOperationState::Finished; }
bool SGDURLConnectionOperation::isCancelled() const { return cancelled_.load(); }

bool SGDURLConnectionOperation::setState(SGDOperationState state) {
  // The check reads the state before taking the lock, as the transition
  // rule is a filter on requests, not a guarded compare-and-set.
  if (!transitionAllowed(state_.load(), state, isCancelled())) return false;
  {
    // Taken after the check and dropped before the completion block runs, so setState() itself
    // holds no lock while user code executes.
    SGDLockHolder l(lock_);
    state_ = state;
    if (state == SGDOperationState::Finished || state == SGDOperationState::Paused) {
      // Holding dataMutex_ for the notification closes a gap: a waiter checks the state under the
      // same mutex, so it either sees the new state or is already waiting when the signal comes.
      pf::MutexLock d(dataMutex_);
      finishedCv_.notifyAll();
    }
  }
  // Runs on the calling thread and after the waiters were notified, so waitUntilFinished() may
  // return before the completion block is done.
  if (state == SGDOperationState::Finished) runCompletionBlock();
  return true;
}

bool SGDURLConnectionOperation::waitUntilFinished(double timeoutSeconds) const {
  // Uses the steady clock, so changes to the system time neither shorten nor lengthen the wait.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(timeoutSeconds));
  pf::MutexLock d(dataMutex_);
  while (!isFinished()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Waits in slices of at most 50 ms and rechecks the state after each. A timeout of 0.12 s
    // gives waits of about 50, 50 and 20 ms before the answer is false. The loop also absorbs
    // spurious wakeups and the notification sent for a pause.
    finishedCv_.waitFor(dataMutex_, std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                                  std::chrono::milliseconds(50)));
  }
  return true;
}

// ---------------------------------------------------------------------------
// network thread

pf::RunLoop& SGDURLConnectionOperation::networkRequestThread() { return networkThread.loop(); }

bool SGDURLConnectionOperation::isNetworkRequestThread() { return networkThread.isCurrent(); }

bool SGDURLConnectionOperation::stopNetworkRequestThread() { return networkThread.stop(); }

void SGDURLConnectionOperation::sendToNetworkThread(std::function<void()> fn) {
  std::set<std::string> modes = runLoopModes();
  std::vector<pf::RunLoop::Mode> list(modes.begin(), modes.end());
  // An empty set would leave the work with no mode to run in, so the common modes stand in for it.
  if (list.empty()) list.push_back(std::string(pf::RunLoop::kCommonModesName));
  networkRequestThread().perform(std::move(fn), 0, std::move(list));
}

void SGDURLConnectionOperation::postNotification(const char* name) {
  // The main queue block holds the operation, so the pointer posted as the sender is still valid
  // when observers run. The name is captured as a bare pointer and must outlive the block; the
  // callers here pass constants.
  auto self = shared_from_this();
  std::optional<pf::URL> url = request().url();
  pf::dispatch::async(pf::dispatch::mainQueue(), [self, name, url] {
    pf::Value info;
    if (url) info = pf::Value::dictionary({{pf::net::kNetworkingOperationRequestURLKey, url->string()}});
    pf::NotificationCenter::defaultCenter().post(name, static_cast<const void*>(self.get()), info);
  });
}

// ---------------------------------------------------------------------------
// running

void SGDURLConnectionOperation::start() {
  SGDLockHolder l(lock_);
  if (!isReady()) return;
  // The state changes before the work is queued, so a second start() finds the operation no longer
  // ready and does not open another connection.
  if (!setState(SGDOperationState::Executing)) return;
  auto self = shared_from_this();
  {
    pf::MutexLock d(dataMutex_);
    // A deliberate cycle that keeps a running operation alive even if its creator lets go of it.
    // finish() and pause() break it; a new way of leaving the executing state has to do so too.
    selfWhileRunning_ = self;
  }
  sendToNetworkThread([self] { self->operationDidStart(); });
}

void SGDURLConnectionOperation::operationDidStart() {
  {
    // Covers the cancelled check and the storing of connection_ together. cancel() needs the same
    // lock, so it cannot set its flag between the two and leave a connection that it cannot find.
    SGDLockHolder l(lock_);
    if (!isCancelled()) {
      auto connection = pf::net::URLConnection::create(request(), shared_from_this());
      connection->scheduleInRunLoop(networkRequestThread());
      {
        pf::MutexLock d(dataMutex_);
        connection_ = connection;
      }
      connection->start();
    }
  }
  postNotification(kSGDNetworkingOperationDidStartNotification);
  if (isCancelled()) {
    // Reached when the operation was cancelled before its connection was made. The error is stored
    // before finish(), because the completion block runs inside finish() and reads it.
    pf::ErrorPtr error = cancellationError();
    {
      pf::MutexLock d(dataMutex_);
      error_ = std::move(error);
    }
    finish();
  }
}

pf::ErrorPtr SGDURLConnectionOperation::cancellationError() const {
  std::optional<pf::URL> url = request().url();
  pf::Value info;
  if (url) info = pf::Value::dictionary({{pf::net::kURLErrorFailingURLErrorKey, url->string()}});
  // Same domain and code as a cancelled URL load, so callers can recognise a cancellation without
  // a special case. The failing URL is added when the request has one.
  return pf::Error::make(pf::net::kURLErrorDomain, pf::net::kURLErrorCancelled, info);
}

void SGDURLConnectionOperation::finish() {
  // selfWhileRunning_ may be the last reference. This local one is declared before the lock below
  // and so is destroyed after it, which keeps the mutex alive until it has been unlocked.
  std::shared_ptr<SGDURLConnectionOperation> keep = shared_from_this();
  // The notification goes out only if the transition was accepted, so a second finish() posts
  // nothing and runs no block.
  if (setState(SGDOperationState::Finished)) postNotification(kSGDNetworkingOperationDidFinishNotification);
  pf::MutexLock d(dataMutex_);
  selfWhileRunning_.reset();
}

void SGDURLConnectionOperation::cancel() {
  SGDLockHolder l(lock_);
  if (isFinished() || isCancelled()) return;
  // The flag is visible at once, but the operation ends later, on the network thread. After
  // cancel(), isCancelled() is true while isFinished() may still be false.
  cancelled_ = true;
  auto self = shared_from_this();
  sendToNetworkThread([self] { self->cancelConnection(); });
}

void SGDURLConnectionOperation::cancelConnection() {
  pf::ErrorPtr error = cancellationError();
  std::shared_ptr<pf::net::URLConnection> connection = this->connection();
  // Without a connection there is nothing to stop. An operation cancelled while still ready stays
  // ready until start() is called, and operationDidStart() then ends it with the cancellation
  // error.
  if (!isFinished() && connection) {
    connection->cancel();
    // Called by hand so that a cancellation takes the same path as a network failure: store the
    // error, close the stream, finish.
    didFailWithError(*connection, error);
  }
}

void SGDURLConnectionOperation::pause() {
  if (isPaused() || isFinished() || isCancelled()) return;
  SGDLockHolder l(lock_);
  if (isExecuting()) {
    auto self = shared_from_this();
    // The connection is stopped on the thread that drives it, some time after pause() has
    // returned. The captured reference keeps the operation alive until then.
    sendToNetworkThread([self] {
      if (auto connection = self->connection()) connection->cancel();
    });
    // Observers see a pause as the end of activity. resume() goes through start(), which posts the
    // start notification again, so starts and ends stay paired for something like an activity
    // counter.
    postNotification(kSGDNetworkingOperationDidFinishNotification);
  }
  setState(SGDOperationState::Paused);
  pf::MutexLock d(dataMutex_);
  // Nothing is running any more, so the operation gives up its hold on itself; a paused operation
  // lives only as long as others refer to it.
  selfWhileRunning_.reset();
}

void SGDURLConnectionOperation::resume() {
  if (!isPaused()) return;
  SGDLockHolder l(lock_);
  // start() ignores an operation that is not ready, so this step has to come first. Both run under
  // one hold of lock_, which start() takes again recursively.
  setState(SGDOperationState::Ready);
  start();
}

// ---------------------------------------------------------------------------
// results

pf::net::URLRequest SGDURLConnectionOperation::request() const {
  pf::MutexLock l(dataMutex_);
  return request_;
}

void SGDURLConnectionOperation::setRequest(pf::net::URLRequest request) {
  pf::MutexLock l(dataMutex_);
  request_ = std::move(request);
}

std::optional<pf::net::URLResponse> SGDURLConnectionOperation::response() const {
  pf::MutexLock l(dataMutex_);
  return response_;
}

pf::ErrorPtr SGDURLConnectionOperation::error() const {
  pf::MutexLock l(dataMutex_);
  return error_;
}

std::optional<std::string> SGDURLConnectionOperation::responseData() const {
  pf::MutexLock l(dataMutex_);
  return responseData_;
}

std::int64_t SGDURLConnectionOperation::totalBytesRead() const { return totalBytesRead_.load(); }

std::shared_ptr<pf::net::URLConnection> SGDURLConnectionOperation::connection() const {
  pf::MutexLock l(dataMutex_);
  return connection_;
}

std::uint64_t SGDURLConnectionOperation::responseStringEncoding() {
  SGDLockHolder l(lock_);
  pf::MutexLock d(dataMutex_);
  // Zero means not determined yet. The result is kept once a response exists; before that, the
  // method returns 0 and tries again next time. UTF-8 is used when the reply names no charset or
  // one that is not recognised.
  if (responseStringEncoding_ == 0 && response_) {
    std::uint64_t encoding = kSGDUTF8StringEncoding;
    if (const auto& name = response_->textEncodingName()) {
      if (auto known = internal::encodingForIANACharSetName(*name)) encoding = *known;
    }
    responseStringEncoding_ = encoding;
  }
  return responseStringEncoding_;
}

std::optional<std::string> SGDURLConnectionOperation::responseString() {
  SGDLockHolder l(lock_);
  bool needed;
  {
    pf::MutexLock d(dataMutex_);
    needed = !responseString_ && response_ && responseData_;
  }
  if (needed) {
    // Called without dataMutex_ because it locks that mutex itself. Being virtual, it lets the
    // HTTP subclass choose Latin 1. lock_ stays held throughout, so two callers do not decode at
    // the same time.
    std::uint64_t encoding = responseStringEncoding();
    pf::MutexLock d(dataMutex_);
    responseString_ = internal::decodeText(*responseData_, encoding);
  }
  pf::MutexLock d(dataMutex_);
  return responseString_;
}

// ---------------------------------------------------------------------------
// connection delegate

pf::net::ChallengeAnswer SGDURLConnectionOperation::willSendRequestForAuthenticationChallenge(
    pf::net::URLConnection& connection, const pf::net::AuthenticationChallenge& challenge) {
  PF_DCHECK_ON_QUEUE(isNetworkRequestThread());
  AuthenticationChallengeBlock block;
  {
    pf::MutexLock d(dataMutex_);
    block = authenticationChallenge_;
  }
  // An installed block answers each challenge by itself, server trust included, so none of the
  // built-in handling below takes part.
  if (block) return block(connection, challenge);
  using pf::net::ChallengeAnswer;
  using pf::net::ChallengeDisposition;
  if (challenge.protectionSpace.authenticationMethod == pf::net::kAuthenticationMethodServerTrust) {
    return answerServerTrust(challenge);
  }
  std::optional<pf::net::URLCredential> credential = this->credential();
  // The credential belongs to the origin the request was made for; a
  // redirect to another origin never receives it.
  bool sameHost = false;
  if (auto url = request().url()) {
    sameHost = url->host() == challenge.protectionSpace.host &&
               url->effectivePort() == challenge.protectionSpace.port;
  }
  // The credential is offered once. If the server refuses it, the next challenge has a failure
  // count of 1 and falls through to the default handling, so the same credential is not sent in a
  // loop.
  if (challenge.previousFailureCount == 0 && credential && sameHost) {
    return ChallengeAnswer{ChallengeDisposition::UseCredential, credential};
  }
  return ChallengeAnswer{ChallengeDisposition::PerformDefaultHandling, std::nullopt};
}

std::optional<pf::net::URLRequest> SGDURLConnectionOperation::willSendRequest(
    pf::net::URLConnection& connection, const pf::net::URLRequest& proposed,
    const pf::net::URLResponse& redirectResponse) {
  PF_DCHECK_ON_QUEUE(isNetworkRequestThread());
  pf::net::URLRequest next = proposed;
  auto original = request().url();
  // Compared with the operation's own request, not with the previous hop, so in a chain of
  // redirects each target is measured against where the request began. The redirect block below
  // receives the request with these headers already removed.
  if (original && next.url() && !sameOrigin(*original, *next.url())) {
    next.headers().remove("Authorization");
    next.headers().remove("Proxy-Authorization");
  }
  RedirectResponseBlock block;
  {
    pf::MutexLock d(dataMutex_);
    block = redirectResponse_;
  }
  if (block) return block(connection, next, redirectResponse);
  return next;
}

std::optional<pf::net::URLResponse> SGDURLConnectionOperation::willCacheResponse(
    pf::net::URLConnection& connection, const pf::net::URLResponse& proposed) {
  CacheResponseBlock block;
  {
    pf::MutexLock d(dataMutex_);
    block = cacheResponse_;
  }
  // The block has the first word, even for a cancelled operation; without one, a cancelled
  // operation's reply is kept out of the cache.
  if (block) return block(connection, proposed);
  if (isCancelled()) return std::nullopt;
  return proposed;
}

void SGDURLConnectionOperation::didSendBodyData(pf::net::URLConnection&, std::int64_t bytesWritten,
                                                std::int64_t totalBytesWritten,
                                                std::int64_t totalBytesExpectedToWrite) {
  PF_DCHECK_ON_QUEUE(isNetworkRequestThread());
  UploadProgressBlock block;
  {
    pf::MutexLock d(dataMutex_);
    block = uploadProgress_;
  }
  if (!block) return;
  // Captures the block and the numbers but not the operation, so a pending progress call does not
  // prolong the operation's life.
  pf::dispatch::async(pf::dispatch::mainQueue(), [block, bytesWritten, totalBytesWritten,
                                                 totalBytesExpectedToWrite] {
    block(bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
  });
}

void SGDURLConnectionOperation::didReceiveResponse(pf::net::URLConnection&, const pf::net::URLResponse& response) {
  PF_DCHECK_ON_QUEUE(isNetworkRequestThread());
  {
    pf::MutexLock d(dataMutex_);
    response_ = response;
  }
  // writeChunk() treats a stream that is not open as failed, so the stream has to be opened before
  // the first data arrives. This is also where a memory stream is installed if none was set.
  outputStream()->open();
}

// Writes the whole chunk or reports why not; on false, *failure is set, from the stream's own
// error if it has one and a POSIX error otherwise. An empty chunk succeeds without touching the
// stream.
bool SGDURLConnectionOperation::writeChunk(std::string_view data, pf::ErrorPtr* failure) {
  std::shared_ptr<pf::OutputStream> stream = outputStream();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t left = data.size();
  // Time at which the present stall began, with -1 for none.
  double stalledSince = -1;
  while (left > 0) {
    if (!stream->hasSpaceAvailable()) {
      if (stream->streamStatus() == pf::StreamStatus::Error || stream->streamStatus() == pf::StreamStatus::Closed ||
          stream->streamStatus() == pf::StreamStatus::NotOpen) {
        *failure = stream->streamError();
        if (!*failure) *failure = pf::Error::make(pf::kPOSIXErrorDomain, EPIPE);
        return false;
      }
      // No space yet: wait for it, but never endlessly.
      double now = pf::Clock::monotonic();
      // The limit applies to each stall, not to the chunk as a whole: the start time is cleared as
      // soon as the stream has space again. With a 30 s limit, two stalls of 20 s with space
      // between them pass, while one of 30 s fails with ETIMEDOUT.
      if (stalledSince < 0) stalledSince = now;
      if (now - stalledSince >= kOutputStreamStallSeconds) {
        *failure = pf::Error::make(pf::kPOSIXErrorDomain, ETIMEDOUT);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    stalledSince = -1;
    long written = stream->write(bytes, left);
    if (written < 0) {
      *failure = stream->streamError();
      if (!*failure) *failure = pf::Error::make(pf::kPOSIXErrorDomain, EIO);
      return false;
    }
    if (written == 0) {
      // A stream that takes nothing would be written to forever.
      *failure = stream->streamError();
      if (!*failure) *failure = pf::Error::make(pf::kPOSIXErrorDomain, ENOSPC);
      return false;
    }
    // A stream may take only part of what it is offered. If it accepts 600 of 1000 bytes, the next
    // round offers the remaining 400 from where it stopped.
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

void SGDURLConnectionOperation::didReceiveData(pf::net::URLConnection& connection, std::string_view data) {
  PF_DCHECK_ON_QUEUE(isNetworkRequestThread());
  pf::ErrorPtr failure;
  if (!writeChunk(data, &failure)) {
    // The body can no longer be stored, so the transfer is stopped and the operation ends with the
    // stream's error, not a network one.
    connection.cancel();
    didFailWithError(connection, failure);
    return;
  }
  auto self = shared_from_this();
  std::uint64_t length = data.size();
  // Stays -1 when no response has been recorded, so the progress block must be ready for an
  // unknown length.
  std::int64_t expected = -1;
  DownloadProgressBlock block;
  {
    pf::MutexLock d(dataMutex_);
    if (response_) expected = response_->expectedContentLength();
    block = downloadProgress_;
  }
  pf::dispatch::async(pf::dispatch::mainQueue(), [self, length, expected, block] {
    // Counted on the main queue, in step with the progress calls, so totalBytesRead() can trail
    // what has been written. fetch_add returns the old value, hence the second addition: chunks of
    // 1000 and 500 bytes report totals of 1000 and 1500.
    std::int64_t total = self->totalBytesRead_.fetch_add(static_cast<std::int64_t>(length)) +
                         static_cast<std::int64_t>(length);
    if (block) block(length, total, expected);
  });
}

void SGDURLConnectionOperation::didFinishLoading(pf::net::URLConnection&) {
  PF_DCHECK_ON_QUEUE(isNetworkRequestThread());
  std::shared_ptr<pf::OutputStream> stream = outputStream();
  // The gathered bytes are fetched before the stream is closed, and stored before finish(), whose
  // completion block reads them.
  pf::Value data = stream->propertyForKey(pf::kStreamDataWrittenToMemoryStreamKey);
  {
    pf::MutexLock d(dataMutex_);
    if (data.isData()) {
      responseData_ = std::string(data.data().begin(), data.data().end());
    } else {
      // A stream that does not write to memory, such as one to a file, yields no data here, so
      // responseData stays empty and the body is found only where the stream put it.
      responseData_.reset();
    }
  }
  stream->close();
  finish();
  pf::MutexLock d(dataMutex_);
  connection_.reset();
}

void SGDURLConnectionOperation::didFailWithError(pf::net::URLConnection&, const pf::ErrorPtr& error) {
  PF_DCHECK_ON_QUEUE(isNetworkRequestThread());
  {
    pf::MutexLock d(dataMutex_);
    // Stored before finish() because the completion block chooses between success and failure by
    // error().
    error_ = error;
  }
  outputStream()->close();
  finish();
  pf::MutexLock d(dataMutex_);
  connection_.reset();
}

// ---------------------------------------------------------------------------
// server trust

namespace {

// The pinned certificates and their public keys, read from the main bundle
// on first use; the SDK runtime's.
struct SGDPinnedTrust {
  std::vector<std::string> certificates;
  std::vector<pf::net::PublicKeyPtr> keys;
};

std::shared_ptr<SGDPinnedTrust> pinnedTrust() {
  return VsecRuntime::current().shared<SGDPinnedTrust>([] {
    auto trust = std::make_shared<SGDPinnedTrust>();
    // Picks up the bundle's files of type "cer"; one that cannot be read is passed over.
    for (const std::string& path : pf::Bundle::main().pathsForResourcesOfType("cer", ".")) {
      std::optional<pf::Data> bytes = pf::FileManager::readFile(path);
      if (bytes) trust->certificates.emplace_back(bytes->begin(), bytes->end());
    }
    for (const std::string& der : trust->certificates) {
      pf::net::CertificatePtr certificate = pf::net::Certificate::createWithData(der);
      // Data that does not parse as a certificate yields no key but remains in certificates, so
      // the two lists may differ in length and must not be matched by index.
      if (!certificate) continue;
      if (pf::net::PublicKeyPtr key = certificate->publicKey()) trust->keys.push_back(std::move(key));
    }
    return trust;
  });
}

}  // namespace

std::vector<std::string> SGDURLConnectionOperation::pinnedCertificates() { return pinnedTrust()->certificates; }

std::vector<pf::net::PublicKeyPtr> SGDURLConnectionOperation::pinnedPublicKeys() { return pinnedTrust()->keys; }

pf::net::ChallengeAnswer SGDURLConnectionOperation::answerServerTrust(
    const pf::net::AuthenticationChallenge& challenge) {
  using pf::net::ChallengeAnswer;
  using pf::net::ChallengeDisposition;
  pf::net::ServerTrustPtr trust = challenge.protectionSpace.serverTrust;
  const ChallengeAnswer cancel{ChallengeDisposition::CancelAuthenticationChallenge, std::nullopt};
  // A challenge without a trust object leaves nothing to evaluate, so it is refused.
  if (!trust) return cancel;
  const ChallengeAnswer accept{ChallengeDisposition::UseCredential, pf::net::URLCredential::forTrust(trust)};
  const std::string& host = challenge.protectionSpace.host;
  // Every mode checks the chain and the host name; pinning only narrows
  // which anchors or keys are good enough.
  trust->setPolicies({pf::net::TrustPolicy::ssl(host)});
  switch (SSLPinningMode()) {
    case SGDSSLPinningMode::None:
      if (allowsInvalidSSLCertificate()) return accept;
      return pf::net::evaluateTrust(*trust) ? accept : cancel;
    case SGDSSLPinningMode::Certificate: {
      std::vector<pf::net::CertificatePtr> anchors;
      for (const std::string& der : pinnedCertificates()) {
        if (auto c = pf::net::Certificate::createWithData(der)) anchors.push_back(std::move(c));
      }
      // Certificate pinning with no usable certificate in the bundle refuses the connection; it
      // does not fall back to the system's anchors.
      if (anchors.empty()) return cancel;
      trust->setAnchorCertificates(std::move(anchors));
      trust->setAnchorsMayBeIntermediate(true);
      return pf::net::evaluateTrust(*trust) ? accept : cancel;
    }
    case SGDSSLPinningMode::PublicKey: {
      // The chain has to pass the ordinary evaluation first; a matching key alone is not enough.
      if (!pf::net::evaluateTrust(*trust)) return cancel;
      // The method returns a vector by value; binding it to a const reference keeps that copy
      // alive to the end of this block.
      const auto& pinned = pinnedPublicKeys();
      // A match anywhere in the chain is enough. With a server certificate at 0 and its issuer at
      // 1, pinning the issuer's key accepts at i = 1, so the server may change its own certificate
      // under the same issuer.
      for (std::size_t i = 0; i < trust->certificateCount(); ++i) {
        pf::net::CertificatePtr c = trust->certificateAtIndex(i);
        pf::net::PublicKeyPtr key = c ? c->publicKey() : nullptr;
        if (!key) continue;
        for (const auto& p : pinned) {
          if (p && *p == *key) return accept;
        }
      }
      return cancel;
    }
  }
  return cancel;
}

// ---------------------------------------------------------------------------
// description

std::string SGDURLConnectionOperation::description() const {
  // Works on copies, so the network thread may replace the request or response while the text is
  // built. The state and the cancelled flag are read later, and may be newer than the reply shown
  // beside them.
  pf::net::URLRequest req = request();
  std::optional<pf::net::URLResponse> resp = response();
  std::string requestText = "<NSURLRequest: " + pointerText(this) + "> { URL: " +
                            (req.url() ? req.url()->string() : std::string("(null)")) + " }";
  std::string responseText = "(null)";
  if (resp) {
    responseText = std::string(resp->isHTTP() ? "<NSHTTPURLResponse: " : "<NSURLResponse: ") +
                   pointerText(&*resp) + "> { URL: " + resp->url().string() + " }";
    // Only HTTP replies carry a status code, so other kinds are printed with their URL alone.
    if (resp->isHTTP()) responseText += " { status code: " + std::to_string(resp->statusCode()) + " }";
  }
  return "<" + className() + ": " + pointerText(this) + ", state: " + stateKey(state()) +
         ", cancelled: " + (isCancelled() ? "YES" : "NO") + " request: " + requestText +
         ", response: " + responseText + ">";
}

}  // namespace vsec
