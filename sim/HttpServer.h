// sim::HttpServer — a real HTTP (or HTTPS) server on 127.0.0.1 with an
// ephemeral port, for tests and the stand-ins of outside peers.
//
// Routes answer by method and exact path; every request is recorded first
// (method, path, raw query, header fields, body bytes; for a
// multipart/form-data body, its parts as the server's own parser splits them). Per-route switches
// make it misbehave: a delay before answering, a forced status, a dropped
// connection (headers go out, then the socket closes mid-body), or a garbage
// body. Connections are kept for as many requests as the client sends on them.
// Unknown paths get 404. Text replies are gzipped for a client that
// accepts gzip, unless the route names its own "Content-Encoding". A "Range" header is left to the handlers
// (the server itself never cuts a body). The server serves on its own threads; the
// record and the switches may be read and changed from any thread.
//
// Only the test's requests count. On a busy machine another program may
// connect to this port (one it used to own and believes it still does) and
// send nothing, bytes that are no HTTP request, or a request of its own
// ("GET /3.png"). So url() puts a path segment of this server's own, drawn
// at random, in front of the path, and a request whose target does not
// begin with it is a stranger's: it is answered 404 and its connection
// closed, and it is not recorded, routed, observed nor counted. A server
// started at the root (see startAtRoot() and start(port)) tells a stranger
// only by a path outside those it serves.
//
// Written against cpp-httplib 0.11.4 (Debian 12's libcpp-httplib-dev),
// which parses the requests and writes the replies: the server accepts and
// reads its connections itself, hands each request to httplib through two
// of its protected members (Server::process_request(), on a stream of the
// server's own, and Server::svr_sock_, which lets httplib write a body made
// piece by piece while it is not -1), and relies on what they do in that
// version. The HttpServerOnItsLibrary tests check it, so that a library
// update that changes it fails there.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/TestCertificates.h"
#include "platform/foundation/Mutex.h"

namespace sim {

namespace detail {
class HttpEngine;
class ServerSocket;
}  // namespace detail

// One part of a multipart/form-data body, from its Content-Disposition and
// Content-Type lines; the other header lines of a part are not kept.
struct RecordedPart {
  std::string name;
  std::string filename;     // "" when the part names no file
  std::string contentType;  // "" when the part has no Content-Type line
  std::string bytes;        // the part's body
};

struct RecordedRequest {
  std::string method;
  std::string path;   // as sent behind the server's segment, still percent-encoded
  std::string query;  // raw, without "?"; "" when none
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;   // the body bytes (de-chunked); "" for multipart/form-data
  // The parts of a multipart/form-data body in the order received (a
  // malformed one is answered 400 and not recorded); empty for other bodies.
  std::vector<RecordedPart> parts;
  // The client's port: requests with the same port came on one connection.
  int remotePort = 0;
  // The first header value with this name (case-insensitive), or empty.
  std::optional<std::string> header(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
};

// A body sent piece by piece: `next` is called on the serving thread with the
// count sent so far and returns the next bytes, or nothing to stop (the
// connection then closes short of `length`). It may block to hold the reply
// back, for a bounded time.
struct BodyPieces {
  std::function<std::optional<std::string>(std::size_t sent)> next;
  std::size_t length = 0;
};

struct Fault {
  std::chrono::milliseconds delay{0};  // before answering
  std::optional<int> status;           // replaces the route's status
  bool dropConnection = false;         // close the socket mid-response
  bool garbageBody = false;            // answer 200 with bytes that are no document
};

class HttpServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Starts serving plain HTTP at once; throws when no port can be bound.
  static std::unique_ptr<HttpServer> start();
  // The same on a given port of 127.0.0.1 (0: an ephemeral one); throws when
  // it cannot be bound. On a port given by number the server serves at the
  // root, but where it takes over a port held by a stopped server of this
  // program (then it keeps that one's segment).
  static std::unique_ptr<HttpServer> start(int port);
  // Plain HTTP at the root on `port` (0: an ephemeral one), for a peer whose
  // clients take its address only in a fixed form, with no room for a
  // segment of the server's own. A request whose target does not begin with
  // `paths` (kept whole in the record) is a stranger's; any other counts as
  // the test's, a stranger's that speaks the peer's protocol too.
  static std::unique_ptr<HttpServer> startAtRoot(int port = 0, std::string paths = "/");
  // The same over HTTPS with `identity`, on an ephemeral port.
  static std::unique_ptr<HttpServer> startTLSAtRoot(IdentityPtr identity, std::string paths = "/");
  // Starts serving HTTPS with `identity`; the server presents its
  // certificate followed by the `intermediates` (issuer first).
  static std::unique_ptr<HttpServer> startTLS(IdentityPtr identity, std::vector<IdentityPtr> intermediates = {});
  // Plain HTTP, and HTTPS with `identity`, closing a connection once it has
  // been idle for `keepAlive` (whole seconds) as real servers do: after a
  // reply, or before a first request that is that late. Over TLS the close
  // is announced first (close_notify).
  static std::unique_ptr<HttpServer> startClosingIdle(std::chrono::seconds keepAlive);
  static std::unique_ptr<HttpServer> startTLSClosingIdle(IdentityPtr identity, std::chrono::seconds keepAlive);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + target(path) (https for the TLS variant).
  std::string url(const std::string& path = "/") const;
  // The request target that url(path) is sent with: `path` behind this
  // server's own segment ("/srv-<random>/orders" for "/orders"; just `path`
  // for a server started on a port given by number).
  std::string target(const std::string& path = "/") const { return segment_ + path; }

  void route(const std::string& method, const std::string& path, Handler handler);
  void route(const std::string& method, const std::string& path, Reply reply);
  // A route whose reply body (when `pieces.next` is set) is streamed.
  using StreamHandler = std::function<std::pair<Reply, BodyPieces>(const RecordedRequest&)>;
  void routeStream(const std::string& method, const std::string& path, StreamHandler handler);
  void setFault(const std::string& path, Fault fault);
  void clearFault(const std::string& path);
  // Sends the bodies of `path` slowly: `chunkSize` bytes at a time (with the
  // full Content-Length), waiting `delay` after each chunk but the last (cut
  // short when the server stops). Taken when a request arrives.
  void setSlowBody(const std::string& path, std::size_t chunkSize, std::chrono::milliseconds delay);
  void clearSlowBody(const std::string& path);

  // Sees each request as it is recorded, before it is answered, on the
  // serving thread (with the record locked: it must not call back in here).
  using Observer = std::function<void(const RecordedRequest&)>;
  void setObserver(Observer observer);

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  // The connections that have carried a request of this program's so far
  // (however soon they closed), and (HTTPS) the handshakes that resumed an
  // earlier TLS session. A connection that has sent no such request (yet)
  // is not counted: it cannot be told apart from a stranger's.
  std::size_t connectionCount() const { return connections_->load(); }
  std::size_t resumedSessionCount() const { return resumed_->load(); }
  // Those of the counted connections that this side has closed so far.
  std::size_t closedConnectionCount() const { return closed_->load(); }
  // Waits (real time) until at least `count` requests were recorded.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Stops serving (also done by the destructor): delayed answers are cut
  // short and open connections closed. Until the server is destroyed its
  // port stays bound with nobody listening: a client is refused there, and
  // no socket of another program can bind the port on 127.0.0.1 or on the
  // wildcard address (0.0.0.0, or [::] unless IPv6-only), whatever options
  // it sets; another address such as 127.0.0.2 still binds it. A
  // new server of this program may be started on it (start(port)); it
  // keeps this one's segment, so the clients' addresses reach it.
  void stop();

 private:
  HttpServer() = default;
  static std::unique_ptr<HttpServer> startTLS(IdentityPtr identity, std::vector<IdentityPtr> intermediates,
                                              std::time_t keepAlive, bool ownSegment = true,
                                              std::string rootPaths = "/");
  // Serves on `port` (0: an ephemeral one), closing connections idle for
  // `keepAlive` seconds; under a segment of its own when `ownSegment` (and
  // the port was not taken over from a stopped server).
  void serve(std::unique_ptr<detail::HttpEngine> engine, int port, std::time_t keepAlive, bool ownSegment);
  // Takes each connection, each served on a thread of its own, until stop().
  void acceptConnections();
  // Serves the requests of one connection until it ends; true when it was
  // counted.
  bool serveConnection(int fd);
  // Tells whose a request (an httplib::Request, its head read) is, by its
  // target, for the connection being served on this thread: the test's
  // have the server's segment taken off their target and count their
  // connection.
  void decide(void* request);
  void handle(const void* request, void* response, std::string body, std::vector<RecordedPart> parts);
  // Waits up to `delay` for stop(): true when it came.
  bool stopsWithin(std::chrono::milliseconds delay) PF_REQUIRES(mutex_);

  std::unique_ptr<detail::HttpEngine> engine_;
  IdentityPtr identity_;
  bool tls_ = false;
  int port_ = 0;
  std::string segment_;
  // Without a segment: what the targets of the test's requests begin with.
  std::string rootPaths_ = "/";
  std::time_t keepAlive_ = 0;
  // Listens, and holds the port once stopped (see stop()).
  std::unique_ptr<detail::ServerSocket> socket_;
  // Takes the connections.
  std::thread thread_;
  // The connections being served, to be shut down at stop().
  pf::Mutex openMutex_;
  std::set<int> open_ PF_GUARDED_BY(openMutex_);
  mutable pf::Mutex mutex_;
  mutable pf::CondVar cv_;
  bool stopping_ PF_GUARDED_BY(mutex_) = false;
  std::map<std::pair<std::string, std::string>, Handler> routes_ PF_GUARDED_BY(mutex_);
  std::map<std::pair<std::string, std::string>, StreamHandler> streamRoutes_ PF_GUARDED_BY(mutex_);
  std::map<std::string, Fault> faults_ PF_GUARDED_BY(mutex_);
  std::map<std::string, std::pair<std::size_t, std::chrono::milliseconds>> slowBodies_ PF_GUARDED_BY(mutex_);
  // A deque: a record stays where it is as others are added (the serving
  // thread reads its own after unlocking), and the record grows without
  // moving (and page-faulting through) all that came before.
  std::deque<RecordedRequest> requests_ PF_GUARDED_BY(mutex_);
  Observer observer_ PF_GUARDED_BY(mutex_);
  // Shared with the serving threads and the TLS context's callback.
  std::shared_ptr<std::atomic<std::size_t>> connections_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<std::atomic<std::size_t>> resumed_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<std::atomic<std::size_t>> closed_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace sim
