/*
 * Runs one request as one or more transfers on a single run loop and passes what they report to
 * the connection's delegate. start() leads to launchTransfer() on the loop's thread, which gives
 * each transfer a ConnectionClient; the client turns transfer callbacks into delegate calls under
 * callMutex_ and, when a redirect is followed, has the connection launch the next transfer.
 * finishWith() and cancel() end the load by dropping transfer_ and delegate_. The two convenience
 * sends take the same path, with a delegate that gathers the whole load on the network thread's
 * loop.
 */
#include "platform/net/URLConnection.h"

#include <atomic>

#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NativeSemaphore.h"
#include "platform/net/NetworkThread.h"
#include "platform/net/URLError.h"
#include "platform/net/internal/Transfer.h"

namespace pf::net {

// Hands the transfer's callbacks to the connection's delegate; holds the
// connection (and through it the delegate) while the load runs.
struct ConnectionClient : internal::TransferClient {
  explicit ConnectionClient(std::shared_ptr<URLConnection> c) : conn(std::move(c)) {}
  std::shared_ptr<URLConnection> conn;

  template <typename Fn>
  void call(Fn&& fn) {
    // The lock is held for the whole delegate call and live() is read under it, so a cancel() on
    // another thread waits for a running call and no later one begins. It has to be recursive
    // because a delegate may cancel its own connection from inside a callback.
    pf::RecursiveMutexLock lock(conn->callMutex_);
    if (conn->live() && conn->delegate_) fn(*conn->delegate_);
  }

  void transferDidReceiveResponse(const URLResponse& r) override {
    call([&](URLConnectionDelegate& d) { d.didReceiveResponse(*conn, r); });
  }
  void transferDidReceiveData(std::string_view data) override {
    call([&](URLConnectionDelegate& d) { d.didReceiveData(*conn, data); });
  }
  void transferDidSendBodyData(std::int64_t a, std::int64_t b, std::int64_t c) override {
    call([&](URLConnectionDelegate& d) { d.didSendBodyData(*conn, a, b, c); });
  }
  ChallengeAnswer transferNeedsChallengeAnswer(const AuthenticationChallenge& ch) override {
    ChallengeAnswer answer;
    // Stands when call() skips the delegate, as after a cancel, so a challenge that nobody
    // answered is refused and not left to default handling.
    answer.disposition = ChallengeDisposition::CancelAuthenticationChallenge;
    call([&](URLConnectionDelegate& d) { answer = d.willSendRequestForAuthenticationChallenge(*conn, ch); });
    return answer;
  }
  TrustAnswerer transferTrustAnswerer() override {
    TrustAnswerer answerer;
    call([&](URLConnectionDelegate& d) { answerer = d.serverTrustAnswerer(*conn); });
    return answerer;
  }
  bool transferShouldUseCredentialStorage() override {
    bool use = true;
    call([&](URLConnectionDelegate& d) { use = d.connectionShouldUseCredentialStorage(*conn); });
    return use;
  }
  void transferWillRedirect(const URLResponse& redirect, URLRequest proposed) override {
    std::optional<URLRequest> next;
    // An empty `next` can mean that the delegate chose to stop or that it was never called; only
    // the first may go on to deliver the redirect response and finish.
    bool asked = false;
    call([&](URLConnectionDelegate& d) {
      asked = true;
      next = d.willSendRequest(*conn, proposed, redirect);
    });
    if (!asked) return;
    if (next) {
      conn->startTransfer(std::move(*next));
      return;
    }
    call([&](URLConnectionDelegate& d) { d.didReceiveResponse(*conn, redirect); });
    finishWith(nullptr);
  }
  void transferDidComplete(ErrorPtr error) override { finishWith(std::move(error)); }

  void finishWith(ErrorPtr error) {
    // The local reference keeps the connection alive to the end of this function, even if the
    // resets below release others.
    auto keep = conn;
    call([&](URLConnectionDelegate& d) {
      if (error) {
        d.didFailWithError(*conn, error);
      } else {
        d.didFinishLoading(*conn);
      }
    });
    // Once delegate_ is empty, call() does nothing, so a late callback cannot report a second
    // ending.
    conn->transfer_.reset();
    conn->delegate_.reset();
  }
};

std::shared_ptr<URLConnection> URLConnection::create(URLRequest request,
                                                     std::shared_ptr<URLConnectionDelegate> delegate) {
  return std::make_shared<URLConnection>(Tag{}, std::move(request), std::move(delegate));
}

// Members initialise in declaration order, so original_ must stay declared before current_, which
// copies its pointer.
URLConnection::URLConnection(Tag, URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate)
    : original_(std::make_shared<const URLRequest>(std::move(request))),
      current_(original_),
      delegate_(std::move(delegate)) {
  // A null delegate becomes the base one, which follows redirects and ignores the data. An empty
  // delegate_ therefore means that the load has ended or was cancelled.
  if (!delegate_) delegate_ = std::make_shared<URLConnectionDelegate>();
}

URLConnection::~URLConnection() = default;

void URLConnection::scheduleInRunLoop(RunLoop& loop) {
  // Ignored after start(), since the transfer and the teardown in cancel() are tied to the loop
  // chosen by then.
  if (!started_) loop_ = &loop;
}

void URLConnection::start() {
  // The exchange lets one caller through even when several threads start the connection at once.
  if (started_.exchange(true)) return;
  if (!loop_) loop_ = &RunLoop::current();
  auto self = shared_from_this();
  if (&RunLoop::current() == loop_) {
    startOnLoop();
  } else {
    // Capturing `self` keeps the connection alive until the loop runs the block, even if the
    // caller drops its own reference straight away.
    internal::post(*loop_, [self] {
      self->startOnLoop();
      sendStartedLoads();
    });
  }
}

void URLConnection::startOnLoop() {
  // A cancel() may have come between start() and this posted step; no transfer is made then.
  if (!live()) return;
  launchTransfer();
}

void URLConnection::startTransfer(URLRequest request) {
  // Makes a new object and leaves the old one unchanged, because original_ may still share it.
  current_ = std::make_shared<const URLRequest>(std::move(request));
  launchTransfer();
}

void URLConnection::launchTransfer() {
  auto client = std::make_shared<ConnectionClient>(shared_from_this());
  auto transfer = internal::Transfer::create(current_, client, *loop_);
  // Stored before start(), so that a callback made during start() finds it and its reset of
  // transfer_ is not undone by a later assignment.
  transfer_ = transfer;
  transfer->start();
}

void URLConnection::cancel() {
  {
    pf::RecursiveMutexLock lock(callMutex_);
    if (cancelled_.exchange(true)) return;
  }
  // Never scheduled nor started, so nothing needs stopping; a later start() finds live() false and
  // loads nothing.
  if (!loop_) return;
  auto self = shared_from_this();
  // Runs on the loop's thread because transfer_ belongs to it. When posted from another thread it
  // comes later, and until then the cancelled flag keeps the delegate silent.
  auto stop = [self] {
    if (auto t = std::static_pointer_cast<internal::Transfer>(self->transfer_)) t->cancel();
    self->transfer_.reset();
    self->delegate_.reset();
  };
  if (&RunLoop::current() == loop_) {
    stop();
  } else {
    internal::post(*loop_, stop);
  }
}

namespace {

// Collects one load for the convenience sends, handing it on whole (moved,
// not copied: the delegate is done with it).
struct CollectingDelegate : URLConnectionDelegate {
  std::function<void(std::optional<URLResponse>, std::optional<std::string>, ErrorPtr)> done;
  std::optional<URLResponse> response;
  std::string data;

  void didReceiveResponse(URLConnection&, const URLResponse& r) override {
    response = r;
    // Each response begins a new body, so bytes gathered for an earlier one are dropped.
    data.clear();
  }
  void didReceiveData(URLConnection&, std::string_view d) override { data.append(d); }
  // Trust is left to default handling.
  TrustAnswerer serverTrustAnswerer(URLConnection&) override { return TrustAnswerer::defaultHandling(); }
  void didFinishLoading(URLConnection&) override { done(std::move(response), std::move(data), nullptr); }
  void didFailWithError(URLConnection&, const ErrorPtr& e) override { done(std::move(response), std::nullopt, e); }
};

}  // namespace

std::optional<std::string> URLConnection::sendSynchronousRequest(const URLRequest& request,
                                                                 std::optional<URLResponse>* response,
                                                                 ErrorPtr* error) {
  // The waiting thread sleeps on a semaphore rather than a condition
  // variable: a woken condition-variable waiter takes its mutex back marked
  // as contended, which costs it one more system call to release.
  struct Result {
    // Posted once the fields below are set; they are read only after that.
    NativeSemaphore ready;
    // Lets the network thread test for the end while it runs its loop; blocking on `ready` there
    // would stop the very loop that has to post it.
    std::atomic<bool> done{false};
    std::optional<URLResponse> response;
    std::optional<std::string> data;
    ErrorPtr error;
  };
  // Shared with the callback, because the waiter may wake and return while the network thread is
  // still inside post().
  auto result = std::make_shared<Result>();
  auto delegate = std::make_shared<CollectingDelegate>();
  delegate->done = [result](std::optional<URLResponse> r, std::optional<std::string> d, ErrorPtr e) {
    result->response = std::move(r);
    result->data = std::move(d);
    result->error = std::move(e);
    // Stored after the three fields with release order, so a thread that reads true with acquire
    // order also sees them.
    result->done.store(true, std::memory_order_release);
    result->ready.post();
  };
  auto conn = create(request, delegate);
  conn->scheduleInRunLoop(networkRunLoop());
  conn->start();
  if (isNetworkThread()) {
    // Called from a callback on the network thread: keep its loop turning.
    networkRunLoop().runUntil([&] { return result->done.load(std::memory_order_acquire); }, 1e9);
  } else {
    result->ready.wait();
  }
  if (response) *response = std::move(result->response);
  if (error) *error = std::move(result->error);
  // `data` is a member and not a local, so without the move the body would be copied.
  return std::move(result->data);
}

void URLConnection::sendAsynchronousRequest(const URLRequest& request, OperationQueue& queue,
                                            AsyncCompletion completion) {
  auto delegate = std::make_shared<CollectingDelegate>();
  // Held as a plain pointer, so the queue must outlive the load.
  OperationQueue* target = &queue;
  delegate->done = [target, completion](std::optional<URLResponse> r, std::optional<std::string> d, ErrorPtr e) {
    target->addOperation(
        [completion, r = std::move(r), d = std::move(d), e = std::move(e)] { completion(r, d, e); });
  };
  auto conn = create(request, delegate);
  conn->scheduleInRunLoop(networkRunLoop());
  conn->start();
}

}  // namespace pf::net
