// pf::net::URLConnection — one request loaded asynchronously, its progress
// told to a delegate on the run loop it is scheduled on (the connection style
// of the platform's URL loading).
//
// The delegate is held until the load ends. Its calls come on the scheduled
// loop's thread, in this order: challenges (TLS), upload progress, redirect
// decisions, the response, data, then exactly one of didFinishLoading or
// didFailWithError — unless the connection is cancelled, after which nothing
// more is called (cancel() on the loop's thread takes effect at once; from
// another thread, no call starts after cancel() returns).
//
// The connection-style and session-style HTTP stacks build on this and on
// URLSession; a web view schedules its loads on its own thread's loop.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RecursiveMutex.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Challenge.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"

namespace pf::net {

class URLConnection;

class URLConnectionDelegate {
 public:
  virtual ~URLConnectionDelegate() = default;
  // A TLS server's trust (before any request byte is sent). Default handling
  // evaluates it for the URL's host; see Challenge.h.
  virtual ChallengeAnswer willSendRequestForAuthenticationChallenge(URLConnection&,
                                                                   const AuthenticationChallenge&) {
    return {};
  }
  // Who answers the server-trust question above, and by which rule (see
  // TrustAnswerer in Challenge.h): a kept connection that the same answerer
  // accepted is reused without asking again. Empty (the default): every
  // load on a kept connection is asked.
  virtual TrustAnswerer serverTrustAnswerer(URLConnection&) { return {}; }
  // A redirect: the request to send next, or empty to stop there (the
  // redirect response is then delivered as the response, without its body).
  // The default follows. `proposed` carries no Authorization, Cookie or
  // Proxy-Authorization field when it leads to another origin (scheme, host,
  // port); a redirect to a URL that is not http(s) is never offered: the
  // load fails with -1002.
  virtual std::optional<URLRequest> willSendRequest(URLConnection&, const URLRequest& proposed,
                                                    const URLResponse& /*redirectResponse*/) {
    return proposed;
  }
  // Whether the process's credential storage may answer a Basic challenge
  // left to default handling and keep the credentials this delegate gives
  // (see URLCredentialStorage.h).
  virtual bool connectionShouldUseCredentialStorage(URLConnection&) { return true; }
  virtual void didSendBodyData(URLConnection&, std::int64_t /*bytesWritten*/, std::int64_t /*totalBytesWritten*/,
                               std::int64_t /*totalBytesExpectedToWrite*/) {}
  virtual void didReceiveResponse(URLConnection&, const URLResponse&) {}
  virtual void didReceiveData(URLConnection&, std::string_view) {}
  virtual void didFinishLoading(URLConnection&) {}
  virtual void didFailWithError(URLConnection&, const ErrorPtr&) {}
};

class URLConnection : public std::enable_shared_from_this<URLConnection> {
  struct Tag {};

 public:
  // Made without starting; schedule it, then start().
  static std::shared_ptr<URLConnection> create(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate);
  URLConnection(Tag, URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate);
  ~URLConnection();

  // The loop whose thread runs the load and gets the delegate calls. Without
  // one, start() takes the calling thread's loop.
  void scheduleInRunLoop(RunLoop& loop);
  // Starts loading (any thread; once).
  void start();
  void cancel();

  const URLRequest& originalRequest() const { return *original_; }
  // The request of the load in progress (after redirects); read on the loop.
  const URLRequest& currentRequest() const { return *current_; }

  // Loads on the network thread and blocks the caller until the load ends
  // (called on the network thread itself, it keeps that loop turning). The
  // body, or empty with `error` set; `response` is set whenever one arrived.
  static std::optional<std::string> sendSynchronousRequest(const URLRequest& request,
                                                           std::optional<URLResponse>* response,
                                                           ErrorPtr* error);
  // Loads on the network thread and calls `completion` on `queue` with the
  // response (when one arrived), the body (empty on failure) and the error.
  using AsyncCompletion =
      std::function<void(const std::optional<URLResponse>&, const std::optional<std::string>&, const ErrorPtr&)>;
  static void sendAsynchronousRequest(const URLRequest& request, OperationQueue& queue, AsyncCompletion completion);

 private:
  friend struct ConnectionClient;
  void startOnLoop();
  void startTransfer(URLRequest request);
  // Loads current_ (loop thread).
  void launchTransfer();
  bool live() const { return !cancelled_.load(); }

  // Shared with the load of each (a request is never changed in place):
  // the same one until a redirect gives the connection another.
  std::shared_ptr<const URLRequest> original_;
  std::shared_ptr<const URLRequest> current_;
  std::shared_ptr<URLConnectionDelegate> delegate_;
  RunLoop* loop_ = nullptr;
  std::atomic<bool> started_{false};
  std::atomic<bool> cancelled_{false};
  // Serialises a cross-thread cancel() with the delegate calls on the loop;
  // guards no data (only orders those calls).
  RecursiveMutex callMutex_;
  std::shared_ptr<void> transfer_;  // internal::Transfer, loop thread only
};

}  // namespace pf::net
