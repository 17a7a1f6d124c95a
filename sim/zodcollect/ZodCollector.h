// sim::ZodCollector — the crash collection server as a local stand-in:
// POST /zod/sync on 127.0.0.1 (an ephemeral port unless one is given), over
// HTTPS with a certificate it is given, or plain HTTP.
//
// Every request is checked as strictly as the collection server does, with
// its own DES and gunzip (OpenSSL and zlib calls of its own) and a TLV
// reader of its own, never the client's codec: POST; "tls" "1" exactly when
// served over HTTPS; "pid", "pver", "bid" equal to the header's product id,
// version and bundle id; the 4-byte length prefix equal to the body's size;
// the envelope's fields (version 2, "ZodServer", "sync", one "detail" /
// "zod.RequestPkg" attribute); the header's 24 tags, each present, in order,
// of its type; a body deciphered with the request key (or a key it handed
// out in a strategy) that inflates from one gzip member; for command 630 a
// list of records with their 21 tags each (tag 15 an empty list, tag 20
// true), for 640 the five fields with each launch's 8 tags; nothing left
// over anywhere. Anything else is refused: answered with a non-zero
// `result` (kRefusedResult) and its reason kept.
//
// An accepted request is answered, through a TLV writer of its own, with a
// zod.ResponsePkg whose body is compressed and enciphered with the response
// key: the planned `result`, command 510 with the planned strategy (or 0
// without one), `serverTime`, `gateWayIp`, `status` and `zidev` as planned
// (an unset one is left out). Fault switches change the answer (see
// Faults). Framing faults (a wrong or missing "Content-Length") cannot go
// through an HTTP library: rawReply() gives the bytes for a sim::RawServer.
//
// Under the noAnswer fault a request is read whole and then held without a
// byte of reply until the stand-in stops, as a server that has hung does.
// What it holds so is told to the test (heldRequests, holdsUnanswered): a
// wait on the client can then tell a request that only its own time-out
// ends from one that is being answered, however slowly the machine runs.
//
// Serves on its own threads; everything may be called from any thread.
// Stop it by its own stop() (or by letting it go), which lets held requests
// go; stopping only its server() would wait on them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/HttpServer.h"
#include "sim/TestCertificates.h"

namespace sim {

class RequestJournal;

class ZodCollector {
 public:
  static constexpr const char* kSyncPath = "/zod/sync";
  // The `result` of a refused request.
  static constexpr int kRefusedResult = 99;

  struct Options {
    int port = 0;              // 0: an ephemeral one
    IdentityPtr identity;      // serves HTTPS with it when set, else plain HTTP
    std::string requestKey;    // the DES key of request bodies ("ZodRequestKey")
    std::string responseKey;   // the DES key of reply bodies ("ZodResponseKey")
  };

  // The body of a command-510 reply.
  struct Strategy {
    bool enable = true;
    bool userInfoEnable = true;
    bool queryEnable = true;
    std::string url;
    std::string expUrl;
    bool withKeys = true;  // writes the key pair (tag 5)
    std::string encKey;
    std::string encPubKey;
    std::map<std::string, std::string> valueMap;
    std::int64_t strategylastUpdateTime = 0;
  };

  struct ReplyPlan {
    int result = 0;
    std::optional<Strategy> strategy;  // command 510 with it, else command 0
    // Milliseconds since 1970; unset: the stand-in's clock (pf::Clock).
    std::optional<std::int64_t> serverTime;
    std::optional<std::string> gateWayIp;
    std::optional<std::string> status;
    std::optional<std::string> zidev;
  };

  struct Faults {
    std::optional<int> httpStatus;       // this status, the planned body
    bool threeByteBody = false;          // 200 with 3 bytes
    bool garbage = false;                // 200 with bytes that are no envelope
    bool wrongKey = false;               // the body enciphered with another key
    std::optional<int> unregisteredCommand;  // this command (with the body) instead
    std::chrono::milliseconds delay{0};  // before answering
    bool dropConnection = false;         // the connection closes mid-reply
    bool noAnswer = false;               // holds each request unanswered until stopped
  };

  // One record of a 630 body, as decoded.
  struct ExceptionRecord {
    std::string crashType;
    std::int64_t cashTime = 0;
    std::string exceptionType;
    std::string causedBy;
    std::string excepitonAddress;
    std::string threadName;
    std::string callStack;
    std::map<std::string, std::string> allStacks;
    std::string expUid;
    std::string sessionId;
    std::vector<std::string> sessionEvents;
    std::int32_t dcount = 0;
    std::string userId;
    std::string deviceId;
    std::string appProcessName;  // tag 13's process name
    std::size_t appInfoCount = 0;
    std::size_t attachmentCount = 0;
    std::map<std::string, std::string> valueMap;
    std::map<std::string, std::string> userMap;
    std::string gatewayIp;
  };

  // One launch of a 640 body.
  struct Launch {
    std::int64_t startTime = 0;
    std::int32_t startType = 0;
    std::string userid;
    std::string proc;
    std::string sessionId;
    std::string gatewayIp;
    bool coldStart = false;
  };

  // What one request came to.
  struct Received {
    bool accepted = false;
    std::string reason;  // why it was refused
    bool tls = false;    // came over HTTPS
    std::map<std::string, std::string> headers;  // lower-cased names
    std::int32_t requestId = 0;
    // The header's fields by name ("productId", "cmd", "strategylastUpdateTime", ...).
    std::map<std::string, std::string> header;
    std::int32_t cmd = 0;
    std::vector<ExceptionRecord> records;  // 630
    std::int32_t userInfoType = 0;         // 640
    std::string proceName;
    std::string deviceId;
    std::vector<Launch> launches;
    std::map<std::string, std::string> userInfoValues;
    std::string requestKey;  // the key that deciphered the body
    // When it arrived: milliseconds since 1970 on the stand-in's clock
    // (pf::Clock, the clock of its replies' serverTime).
    std::int64_t receivedAt = 0;
  };

  static std::unique_ptr<ZodCollector> start(Options options);
  ~ZodCollector();
  ZodCollector(const ZodCollector&) = delete;
  ZodCollector& operator=(const ZodCollector&) = delete;

  HttpServer& server() { return *server_; }
  std::string syncURL() const;

  void setReply(ReplyPlan plan);
  void setFaults(Faults faults);
  // A further request key the stand-in accepts (a strategy's encKey is
  // added when it is planned).
  void acceptRequestKey(const std::string& key);

  std::vector<Received> received() const;
  // The accepted requests of command `cmd`.
  std::vector<Received> accepted(std::int32_t cmd) const;
  // Waits (real time) until `count` requests were received.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Writes each request, decoded (or its reason for refusal), to the journal
  // under "zod-collector".
  void setJournal(std::shared_ptr<RequestJournal> journal);

  // How many requests this stand-in holds unanswered now (noAnswer); a held
  // request is in server()'s record but not in received().
  std::size_t heldRequests() const;
  // Whether a stand-in of this process holds a request of exactly these body
  // bytes unanswered. The reporter gives every request it sends a request
  // id of its own, so a body names one request.
  static bool holdsUnanswered(const std::string& body);

  // The stand-in's checks of one request, for its tests and fuzzing.
  static Received decode(const RecordedRequest& request, bool tls, const std::vector<std::string>& requestKeys);
  // The reply body of `plan` (envelope and all), enciphered with `key`.
  static std::string replyBody(const ReplyPlan& plan, const std::string& key);
  enum class Framing { WrongContentLength, NoContentLength };
  // A complete HTTP reply carrying the current plan's body, framed wrongly:
  // chunked with a "Content-Length" one past the body, or without any
  // length (the body runs to the close).
  std::string rawReply(Framing framing) const;
  // A request's JSON text as the journal writes it.
  static std::string describe(const Received& received);

  // DES-CBC with PKCS#7 padding, the 8 key bytes also the IV; null when the
  // key is short or the padding is wrong. The stand-in's own calls.
  static std::optional<std::string> desDecrypt(const std::string& data, const std::string& key);
  static std::optional<std::string> desEncrypt(const std::string& data, const std::string& key);

  void stop();

 private:
  struct State;
  ZodCollector() = default;
  std::unique_ptr<HttpServer> server_;
  std::shared_ptr<State> state_;
};

}  // namespace sim
