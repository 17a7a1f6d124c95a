// One HTTP(S) or file load, run by the curl multi of the run loop it was made
// for (one multi per loop thread, driven by that loop's descriptors and a
// timerfd). Internal to pf_net: the connection and session styles build on it.
//
// Every call and every callback happens on the loop's thread. Redirects are
// never followed here: a redirect response ends the transfer with
// transferWillRedirect and the owner decides what to send next.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Challenge.h"
#include "platform/net/URLRequest.h"
#include "platform/net/Trust.h"
#include "platform/net/internal/ContentDecoder.h"
#include "platform/net/URLResponse.h"

namespace pf::net::internal {

// Every mode, named without the static std::string constants: the network
// and delegate threads may still be at work while the process exits.
inline RunLoop::Mode allModes() { return RunLoop::Mode(RunLoop::kCommonModesName); }
// Queues `fn` on `loop` for its next turn, in every mode.
inline void post(RunLoop& loop, std::function<void()> fn) { loop.perform(std::move(fn), 0, {allModes()}); }

class TransferClient {
 public:
  virtual ~TransferClient() = default;
  virtual void transferDidReceiveResponse(const URLResponse& response) = 0;
  virtual void transferDidReceiveData(std::string_view data) = 0;
  virtual void transferDidSendBodyData(std::int64_t bytesSent, std::int64_t totalSent,
                                       std::int64_t totalExpected) = 0;
  // Asked during the TLS handshake; the answer is needed before it returns.
  virtual ChallengeAnswer transferNeedsChallengeAnswer(const AuthenticationChallenge& challenge) = 0;
  // Who answers this load's server-trust question (see TrustAnswerer): a
  // kept connection accepted by the same answerer is not asked about again.
  virtual TrustAnswerer transferTrustAnswerer() { return {}; }
  // Whether the process's credential storage may answer a Basic challenge
  // and keep the credentials the client gives.
  virtual bool transferShouldUseCredentialStorage() { return true; }
  // The transfer is over; `proposed` is the request the platform would send next.
  virtual void transferWillRedirect(const URLResponse& redirect, URLRequest proposed) = 0;
  // Null error: loaded completely.
  virtual void transferDidComplete(ErrorPtr error) = 0;
};

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  // The client is held until the transfer completes or is cancelled.
  static std::shared_ptr<Transfer> create(URLRequest request, std::shared_ptr<TransferClient> client,
                                          RunLoop& loop);
  // The same for a request its owner keeps too (never changed while shared).
  static std::shared_ptr<Transfer> create(std::shared_ptr<const URLRequest> request,
                                          std::shared_ptr<TransferClient> client, RunLoop& loop);
  ~Transfer();

  // Starts loading (loop thread).
  void start();
  // Stops at once: no callback after this returns (loop thread).
  void cancel();
  // Holds or releases the flow of bytes (loop thread).
  void setPaused(bool paused);

  const URLRequest& request() const { return *request_; }
  RunLoop& loop() const { return loop_; }

 public:
  using ErrorText = std::array<char, 256>;

 private:
  friend class Loader;
  friend struct TransferCallbacks;
  Transfer(std::shared_ptr<const URLRequest> request, std::shared_ptr<TransferClient> client, RunLoop& loop);
  void startFile();
  bool setUpEasy(std::string& failure);
  // Lets go of the easy handle (loop thread, or once the transfer is gone).
  void releaseEasy();
  void armTimeout();
  void touch();
  void onTimeout();
  void finish(ErrorPtr error);
  void curlDone(int code);
  bool answerBasicChallenge();
  // Puts the server's chain to the client (and, on default handling, to the
  // platform's evaluation); false when refused, with trustErrorCode_ set.
  bool answerServerTrust(std::vector<CertificatePtr> chain);
  // The trust question on a connection that is open already (kept, or its
  // TLS session resumed): answered from what the connection remembers when
  // the same answerer accepted it, else put to the client.
  bool answerTrustOfOpenConnection(void* ssl);
  void restartWith(URLRequest request);
  // Sends `request` from the start, on a connection opened for it when
  // `freshConnection`, else on any the loop keeps for its origin.
  void restart(std::shared_ptr<const URLRequest> request, bool freshConnection);
  ErrorPtr errorForCurl(int code);
  // curl sends a request again by itself when the kept connection it went
  // out on dies before any reply. Whether this load forbids that now: some
  // of the request was written and its method is not idempotent (the server
  // may have acted on it). Sets resendRefused_ when it does.
  bool refusesResend();

  // The request being loaded: replaced, never changed in place (the
  // connection that started the load may share it).
  std::shared_ptr<const URLRequest> request_;
  std::shared_ptr<TransferClient> client_;
  RunLoop& loop_;
  void* easy_ = nullptr;  // CURL*
  // The curl_slist of the request's header lines, shared with the loader's
  // cache of lists (see Loader::headerList).
  std::shared_ptr<void> headerList_;
  bool started_ = false;
  bool done_ = false;
  bool paused_ = false;
  // Response being read.
  int status_ = 0;
  // The bytes of the header block being read (status line and line ends
  // included), and whether it went over the cap.
  std::size_t headerBytes_ = 0;
  bool headerTooLarge_ = false;
  // The cap on that block, taken when the load is set up.
  std::size_t headerBlockLimit_ = 0;
  // Between a status line (or the start) and the end of its header block.
  bool inHeaderBlock_ = true;
  // curl's message for a failure (CURLOPT_ERRORBUFFER).
  ErrorText errorText_{};
  HeaderFields responseHeaders_;
  bool redirecting_ = false;
  std::optional<URLResponse> redirectResponse_;
  // A 401 asking for Basic credentials: held back until the client answers.
  std::optional<URLResponse> authResponse_;
  std::string authBody_;
  int authFailures_ = 0;
  // The storage's default credential was tried in this load.
  bool storedCredentialTried_ = false;
  // A credential to keep in the storage once a reply other than 401 comes.
  std::optional<std::pair<URLCredential, ProtectionSpace>> credentialToKeep_;
  bool responseDelivered_ = false;
  // Undoes the reply's content codings; null when the body passes as it came.
  std::unique_ptr<ContentDecoder> decoder_;
  std::string decoded_;
  bool decodeFailed_ = false;
  // Upload progress.
  std::int64_t sent_ = 0;
  std::int64_t expectedToSend_ = -1;
  bool streamFailed_ = false;
  bool streamOpened_ = false;
  // Why the server's trust was refused (0: it was not).
  int trustErrorCode_ = 0;
  // This load has put the server's trust to its client (during its own
  // handshake, or before its request went out on a kept connection), or
  // was given the acceptance its answerer gave that connection before.
  bool trustAsked_ = false;
  // Who this load's client said answers its trust question, when it was asked.
  TrustAnswerer trustAnswerer_;
  // Times curl has had a connection ready for the request (prerequest),
  // and whether it was stopped from sending the request again.
  int requestAttempts_ = 0;
  bool resendRefused_ = false;
  // curl's attempt was stopped on a kept connection that its server had
  // closed: the load starts again, and no kept connection is taken.
  bool keptConnectionClosed_ = false;
  bool freshConnection_ = false;
  std::shared_ptr<RunLoop::Timer> timeoutTimer_;
};

// The process's one cookie store (a CURLSH*), shared by every transfer.
void* cookieShareHandle();

}  // namespace pf::net::internal
