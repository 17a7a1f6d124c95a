#include "sim/HttpServer.h"
#include "platform/foundation/Mutex.h"
#include "sim/HeldPort.h"
#include "platform/foundation/NoDestructor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace sim {

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  }
  return std::nullopt;
}

namespace {

// How long the stand-in waits on a client, in real seconds: for each step
// of its TLS handshake and for each read or write of its requests and their
// replies (serveConnection() and ConnectionStream see to it; httplib's own
// read and write time-outs apply only to the connections it accepts itself,
// and it accepts none here). A stand-in never gives up on a slow but live
// client: on a loaded machine the client may be held off the processor for
// seconds between connecting, its handshake, its request and the bytes of
// its body.
constexpr time_t kPatienceSeconds = 60;

// How long a listening socket's queue of connections not yet accepted is.
constexpr int kBacklog = 64;

// The connection being served on this thread (each connection has a thread
// of its own), for the routing to tell whose its request is.
struct Connection {
  // Whether a request of this program's came on it (it is then counted).
  bool counted = false;
  // Whether the request being served is a stranger's.
  bool stranger = false;
};
thread_local Connection* tConnection = nullptr;

// The bytes of one connection, plain or TLS, as httplib reads and writes a
// request: each read and write waits at most the server's patience for the
// socket. One stream serves every request of its connection, so bytes read
// ahead of a request's end (a pipelined next request) are kept for it.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, SSL* ssl, time_t patience) : fd_(fd), ssl_(ssl), patienceMs_(static_cast<int>(patience * 1000)) {}

  // Whether a request's bytes are there, or come within `seconds`.
  bool waitForBytes(time_t seconds) const { return pending() || poll(POLLIN, static_cast<int>(seconds * 1000)); }

  bool is_readable() const override { return pending() || poll(POLLIN, patienceMs_); }
  bool is_writable() const override { return poll(POLLOUT, patienceMs_); }

  ssize_t read(char* ptr, size_t size) override {
    if (ssl_) {
      if (!is_readable()) return -1;
      const int n = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, std::numeric_limits<int>::max())));
      return n > 0 ? n : (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
    }
    if (begin_ == end_) {
      if (!is_readable()) return -1;
      const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    if (ssl_) {
      const int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, std::numeric_limits<int>::max())));
      return n > 0 ? n : -1;
    }
    return ::send(fd_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  int socket() const override { return fd_; }

 private:
  bool pending() const { return begin_ != end_ || (ssl_ && SSL_pending(ssl_) > 0); }

  bool poll(short events, int timeoutMs) const {
    pollfd p{fd_, events, 0};
    int n;
    do {
      n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    return n > 0;
  }

  void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    if (get(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0 || addr.sin_family != AF_INET) return;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(addr.sin_port);
  }

  const int fd_;
  SSL* const ssl_;
  const int patienceMs_;
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The TLS handshake on `fd`, waiting up to `patience` for each step of the
// client's; false when it fails or the client is that late.
bool acceptTLS(int fd, SSL* ssl, time_t patience) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  bool done = false;
  for (;;) {
    const int r = SSL_accept(ssl);
    if (r == 1) {
      done = true;
      break;
    }
    const int error = SSL_get_error(ssl, r);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
    pollfd p{fd, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    int n;
    do {
      n = ::poll(&p, 1, static_cast<int>(patience * 1000));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) break;
  }
  ::fcntl(fd, F_SETFL, flags);
  return done;
}

}  // namespace

namespace detail {

// httplib's server, for its parsing of requests and writing of replies,
// given the connections the HttpServer accepts itself.
class HttpEngine {
 public:
  virtual ~HttpEngine() = default;
  virtual httplib::Server& server() = 0;
  // Reads one request from `stream`, routes it and answers it: false when
  // the connection is to end (it closed or broke, or a reply could not be
  // written whole); `closeAfter` is set when the request asked for its
  // connection to close.
  virtual bool serve(httplib::Stream& stream, bool& closeAfter, SSL* ssl,
                     const std::function<void(httplib::Request&)>& setup) = 0;
  virtual SSL_CTX* tlsContext() { return nullptr; }
  // The listening socket while the server serves, -1 once it stops:
  // httplib stops writing a reply body made piece by piece once it is -1.
  virtual void setListening(int fd) = 0;
};

}  // namespace detail

namespace {

template <class Base>
class EngineOn final : public detail::HttpEngine, public Base {
 public:
  using Base::Base;
  httplib::Server& server() override { return *this; }
  bool serve(httplib::Stream& stream, bool& closeAfter, SSL* ssl,
             const std::function<void(httplib::Request&)>& setup) override {
    return this->process_request(stream, false, closeAfter, [&](httplib::Request& req) {
      if (ssl) req.ssl = ssl;
      setup(req);
    });
  }
  void setListening(int fd) override { this->svr_sock_ = fd; }
  SSL_CTX* tlsContext() override {
    if constexpr (std::is_same_v<Base, httplib::SSLServer>) {
      return this->ssl_context();
    } else {
      return nullptr;
    }
  }
};

// The slot of a server's TLS context that holds its count of resumed
// handshakes.
int resumedIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void countResumedHandshakes(const SSL* ssl, int where, int) {
  if (!(where & SSL_CB_HANDSHAKE_DONE) || !SSL_session_reused(ssl)) return;
  auto* counter = static_cast<std::atomic<std::size_t>*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), resumedIndex()));
  if (counter) ++*counter;
}

// Whether a reply of this media type goes out gzipped to a client that
// accepts gzip: text (but an event stream) and the textual documents.
bool compressible(std::string_view type) {
  type = type.substr(0, type.find(';'));
  if (type.starts_with("text/")) return type != "text/event-stream";
  return type == "image/svg+xml" || type == "application/javascript" || type == "application/json" ||
         type == "application/xml" || type == "application/xhtml+xml";
}

// The gzip coding of `body` into `out`. Each serving thread keeps its
// compressor (several hundred kilobytes of state) from reply to reply, as a
// server's worker does, rather than setting one up and freeing it for every
// reply: that would make each reply page-fault its way through fresh memory.
bool gzip(std::string_view body, std::string& out) {
  struct Deflater {
    z_stream stream{};
    bool ready = false;
    ~Deflater() {
      if (ready) deflateEnd(&stream);
    }
  };
  PF_THREAD_EXIT_DESTRUCTOR_BEGIN
  thread_local Deflater deflater;
  PF_THREAD_EXIT_DESTRUCTOR_END
  z_stream& z = deflater.stream;
  if (!deflater.ready) {
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    deflater.ready = true;
  } else if (deflateReset(&z) != Z_OK) {
    return false;
  }
  out.resize(deflateBound(&z, static_cast<uLong>(body.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) return false;
  out.resize(z.total_out);
  return true;
}

}  // namespace

std::unique_ptr<HttpServer> HttpServer::start() { return start(0); }

std::unique_ptr<HttpServer> HttpServer::start(int port) {
  std::unique_ptr<HttpServer> s(new HttpServer());
  s->serve(std::make_unique<EngineOn<httplib::Server>>(), port, kPatienceSeconds, port == 0);
  return s;
}

std::unique_ptr<HttpServer> HttpServer::startAtRoot(int port, std::string paths) {
  std::unique_ptr<HttpServer> s(new HttpServer());
  s->rootPaths_ = std::move(paths);
  s->serve(std::make_unique<EngineOn<httplib::Server>>(), port, kPatienceSeconds, false);
  return s;
}

std::unique_ptr<HttpServer> HttpServer::startClosingIdle(std::chrono::seconds keepAlive) {
  std::unique_ptr<HttpServer> s(new HttpServer());
  s->serve(std::make_unique<EngineOn<httplib::Server>>(), 0, static_cast<std::time_t>(keepAlive.count()), true);
  return s;
}

std::unique_ptr<HttpServer> HttpServer::startTLS(IdentityPtr identity, std::vector<IdentityPtr> intermediates) {
  return startTLS(std::move(identity), std::move(intermediates), kPatienceSeconds);
}

std::unique_ptr<HttpServer> HttpServer::startTLSClosingIdle(IdentityPtr identity, std::chrono::seconds keepAlive) {
  return startTLS(std::move(identity), {}, static_cast<std::time_t>(keepAlive.count()));
}

std::unique_ptr<HttpServer> HttpServer::startTLSAtRoot(IdentityPtr identity, std::string paths) {
  return startTLS(std::move(identity), {}, kPatienceSeconds, false, std::move(paths));
}

std::unique_ptr<HttpServer> HttpServer::startTLS(IdentityPtr identity, std::vector<IdentityPtr> intermediates,
                                                 std::time_t keepAlive, bool ownSegment, std::string rootPaths) {
  std::unique_ptr<HttpServer> s(new HttpServer());
  s->rootPaths_ = std::move(rootPaths);
  s->identity_ = identity;
  s->tls_ = true;
  auto engine = std::make_unique<EngineOn<httplib::SSLServer>>(identity->cert(), identity->key());
  if (!engine->is_valid()) throw std::runtime_error("sim: TLS server set-up failed");
  SSL_CTX* context = engine->tlsContext();
  for (const auto& issuer : intermediates) {
    if (SSL_CTX_add1_chain_cert(context, issuer->cert()) != 1)
      throw std::runtime_error("sim: cannot add a chain certificate");
  }
  SSL_CTX_set_ex_data(context, resumedIndex(), s->resumed_.get());
  SSL_CTX_set_info_callback(context, &countResumedHandshakes);
  s->serve(std::move(engine), 0, keepAlive, ownSegment);
  return s;
}

void HttpServer::serve(std::unique_ptr<detail::HttpEngine> engine, int port, std::time_t keepAlive,
                       bool ownSegment) {
  engine_ = std::move(engine);
  httplib::Server& server = engine_->server();
  // A connection idle for the keep-alive time is closed (serveConnection());
  // httplib announces that time in each reply's "Keep-Alive" header, with
  // the count of requests a kept connection serves: as many as its client
  // sends, like a real server's, so that how often clients connect is their
  // own doing.
  keepAlive_ = keepAlive;
  server.set_keep_alive_timeout(keepAlive);
  server.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  // A stranger's request is answered as a web server answers a path it does
  // not have, before its body is read; its handler is never called.
  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (!tConnection || !tConnection->stranger) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 404;
    res.set_header("Connection", "close");
    res.set_content("not found", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    handle(&req, &res, req.body, {});
  };
  // Requests that carry a body are read here rather than by httplib, so that a
  // multipart body can be kept part by part: httplib's own multipart parser
  // splits it and hands each part's headers and bytes over as they arrive.
  auto bodyHandler = [this](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) {
    std::string body;
    std::vector<RecordedPart> parts;
    bool ok;
    if (req.is_multipart_form_data()) {
      ok = reader(
          [&](const httplib::MultipartFormData& part) {
            parts.push_back(RecordedPart{part.name, part.filename, part.content_type, std::string()});
            return true;
          },
          [&](const char* data, size_t size) {
            if (parts.empty()) return false;
            parts.back().bytes.append(data, size);
            return true;
          });
    } else {
      ok = reader([&](const char* data, size_t size) {
        body.append(data, size);
        return true;
      });
    }
    if (!ok) {
      // A body cut short or a multipart body that does not parse: httplib
      // answers such a request 400 without calling a handler.
      res.status = 400;
      return;
    }
    handle(&req, &res, std::move(body), std::move(parts));
  };
  server.Get(".*", handler);
  server.Post(".*", bodyHandler);
  server.Put(".*", bodyHandler);
  server.Patch(".*", bodyHandler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  socket_ = detail::ServerSocket::listen(port, kBacklog, ownSegment ? detail::drawSegment("srv") : "");
  port_ = socket_->port();
  segment_ = socket_->segment();
  engine_->setListening(socket_->fd());
  thread_ = std::thread([this] { acceptConnections(); });
}

void HttpServer::acceptConnections() {
  detail::ServingThreads serving;
  for (;;) {
    const int fd = ::accept4(socket_->fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      {
        pf::MutexLock lock(mutex_);
        if (stopping_) break;
      }
      // Out of descriptors for a moment, or a connection reset before it
      // was taken: the next may do.
      if (error != EINTR && error != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    {
      pf::MutexLock lock(openMutex_);
      open_.insert(fd);
    }
    const bool started = serving.start([this, fd] {
      const bool counted = serveConnection(fd);
      {
        pf::MutexLock lock(openMutex_);
        open_.erase(fd);
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      if (counted) ++*closed_;
    });
    if (!started) {
      // No thread to be had for a moment: the connection is refused.
      {
        pf::MutexLock lock(openMutex_);
        open_.erase(fd);
      }
      ::close(fd);
    }
  }
  // The serving threads would otherwise wait out the patient limits on
  // connections that stay open (kept alive, or a client that never sends).
  {
    pf::MutexLock lock(openMutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  serving.joinAll();
}

void HttpServer::decide(void* request) {
  auto& req = *static_cast<httplib::Request*>(request);
  Connection& connection = *tConnection;
  const std::string_view target = req.target;
  const std::size_t n = segment_.size();
  connection.stranger =
      n == 0 ? !target.starts_with(rootPaths_)
             : !(target.starts_with(segment_) && (target.size() == n || target[n] == '/' || target[n] == '?'));
  if (connection.stranger) return;
  if (n > 0) {
    // Routes, faults and the record see the path behind the segment.
    std::string rest = req.target.substr(n);
    if (rest.empty() || rest[0] == '?') rest = "/" + rest;
    req.target = rest;
    std::string path = req.path.size() > n ? req.path.substr(n) : "/";
    req.path = path;
  }
  if (!connection.counted) {
    connection.counted = true;
    ++*connections_;
  }
}

bool HttpServer::serveConnection(int fd) {
  const int yes = 1;
  // Headers and body go out in separate writes: without this, each reply
  // waits on the client's delayed acknowledgement (tens of milliseconds).
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  // A read of the TLS layer, or a write, that the socket's readiness let
  // begin may still wait on the client: as long as the patience, no longer.
  const timeval patience{kPatienceSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  Connection connection;
  tConnection = &connection;
  SSL* ssl = nullptr;
  bool ready = true;
  if (SSL_CTX* context = engine_->tlsContext()) {
    ssl = SSL_new(context);
    ready = ssl && SSL_set_fd(ssl, fd) == 1 && acceptTLS(fd, ssl, kPatienceSeconds);
  }
  // As httplib does: a connection whose last request went well is closed
  // with an announcement over TLS (close_notify), others without.
  bool served = false;
  if (ready) {
    ConnectionStream stream(fd, ssl, kPatienceSeconds);
    const std::function<void(httplib::Request&)> setup = [this](httplib::Request& req) { decide(&req); };
    while (stream.waitForBytes(keepAlive_)) {
      bool closeAfter = false;
      served = engine_->serve(stream, closeAfter, ssl, setup);
      if (!served || closeAfter || connection.stranger) break;
    }
  }
  if (ssl) {
    if (served) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  tConnection = nullptr;
  return connection.counted;
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() {
  {
    pf::MutexLock lock(mutex_);
    stopping_ = true;
  }
  cv_.notifyAll();
  if (engine_) engine_->setListening(-1);
  // Ends the listening (a blocked accept returns) and keeps the port.
  if (socket_) socket_->hold();
  if (thread_.joinable()) thread_.join();
}

std::string HttpServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + target(path);
}

void HttpServer::setSlowBody(const std::string& path, std::size_t chunkSize, std::chrono::milliseconds delay) {
  pf::MutexLock lock(mutex_);
  slowBodies_[path] = {chunkSize, delay};
}

void HttpServer::clearSlowBody(const std::string& path) {
  pf::MutexLock lock(mutex_);
  slowBodies_.erase(path);
}

void HttpServer::route(const std::string& method, const std::string& path, Handler handler) {
  pf::MutexLock lock(mutex_);
  routes_[{method, path}] = std::move(handler);
}

void HttpServer::route(const std::string& method, const std::string& path, Reply reply) {
  route(method, path, [reply](const RecordedRequest&) { return reply; });
}

void HttpServer::routeStream(const std::string& method, const std::string& path, StreamHandler handler) {
  pf::MutexLock lock(mutex_);
  streamRoutes_[{method, path}] = std::move(handler);
}

void HttpServer::setFault(const std::string& path, Fault fault) {
  pf::MutexLock lock(mutex_);
  faults_[path] = fault;
}

void HttpServer::clearFault(const std::string& path) {
  pf::MutexLock lock(mutex_);
  faults_.erase(path);
}

void HttpServer::setObserver(Observer observer) {
  pf::MutexLock lock(mutex_);
  observer_ = std::move(observer);
}

std::vector<RecordedRequest> HttpServer::requests() const {
  pf::MutexLock lock(mutex_);
  return std::vector<RecordedRequest>(requests_.begin(), requests_.end());
}

std::size_t HttpServer::requestCount() const {
  pf::MutexLock lock(mutex_);
  return requests_.size();
}

bool HttpServer::stopsWithin(std::chrono::milliseconds delay) {
  const auto deadline = std::chrono::steady_clock::now() + delay;
  while (!stopping_) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return false;
    cv_.waitFor(mutex_, left);
  }
  return true;
}

bool HttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pf::MutexLock lock(mutex_);
  while (!(requests_.size() >= count)) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return false;
    cv_.waitFor(mutex_, left);
  }
  return true;
}

void HttpServer::handle(const void* request, void* response, std::string body,
                        std::vector<RecordedPart> parts) {
  auto& req = *const_cast<httplib::Request*>(static_cast<const httplib::Request*>(request));
  // Handlers answer a "Range" themselves; httplib would cut their bodies again.
  req.ranges.clear();
  auto& res = *static_cast<httplib::Response*>(response);
  RecordedRequest made;
  made.method = req.method;
  std::string target = req.target;
  auto q = target.find('?');
  made.path = target.substr(0, q);
  made.query = q == std::string::npos ? "" : target.substr(q + 1);
  for (const auto& [n, v] : req.headers) {
    // httplib adds these itself; they were not sent.
    if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT") continue;
    made.headers.emplace_back(n, v);
  }
  made.body = std::move(body);
  made.parts = std::move(parts);
  made.remotePort = req.remote_port;

  Handler handler;
  StreamHandler streamHandler;
  Fault fault;
  std::pair<std::size_t, std::chrono::milliseconds> slow{0, std::chrono::milliseconds(0)};
  const RecordedRequest* stored = nullptr;
  {
    pf::MutexLock lock(mutex_);
    requests_.push_back(std::move(made));
    stored = &requests_.back();
    const RecordedRequest& rec = *stored;
    // Under the lock, so an observer sees the requests in the order recorded.
    if (observer_) observer_(rec);
    cv_.notifyAll();
    auto r = routes_.find({rec.method == "HEAD" ? "GET" : rec.method, rec.path});
    if (r != routes_.end()) handler = r->second;
    auto sr = streamRoutes_.find({rec.method == "HEAD" ? "GET" : rec.method, rec.path});
    if (sr != streamRoutes_.end()) streamHandler = sr->second;
    auto f = faults_.find(rec.path);
    if (f != faults_.end()) fault = f->second;
    auto sb = slowBodies_.find(rec.path);
    if (sb != slowBodies_.end()) slow = sb->second;
    if (fault.delay.count() > 0) {
      if (stopsWithin(fault.delay)) {
        res.status = 503;
        return;
      }
    }
  }

  const RecordedRequest& rec = *stored;
  Reply reply;
  BodyPieces pieces;
  if (streamHandler) {
    std::tie(reply, pieces) = streamHandler(rec);
  } else if (handler) {
    reply = handler(rec);
  } else {
    reply.status = 404;
    reply.body = "not found";
  }
  if (fault.status) reply.status = *fault.status;
  if (fault.garbageBody) {
    reply.status = 200;
    reply.contentType = "application/json";
    reply.body = std::string("\x00\xff\xfe{\"unterminated", 16) + "\x01<<<";
  }
  res.status = reply.status;
  for (const auto& [n, v] : reply.headers) {
    // A reply in a coding of its own goes out as it is: httplib would
    // otherwise gzip it again for a client that accepts gzip.
    if (strcasecmp(n.c_str(), "Content-Encoding") == 0) req.headers.erase("Accept-Encoding");
    res.set_header(n.c_str(), v.c_str());
  }
  if (fault.dropConnection) {
    // Promise a body, send part of it, then give up: the connection closes.
    auto body = std::make_shared<std::string>(reply.body.empty() ? std::string(64, 'x') : reply.body);
    res.set_content_provider(body->size() * 2, reply.contentType.c_str(),
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) {
                                 sink.write(body->data(), body->size());
                                 return true;
                               }
                               return false;
                             });
    return;
  }
  if (pieces.next) {
    auto next = pieces.next;
    res.set_content_provider(pieces.length, reply.contentType.c_str(),
                             [next](size_t offset, size_t, httplib::DataSink& sink) {
                               auto piece = next(offset);
                               if (!piece) return false;
                               return sink.write(piece->data(), piece->size());
                             });
    return;
  }
  if (slow.first > 0 && !reply.body.empty()) {
    auto body = std::make_shared<std::string>(reply.body);
    std::size_t chunk = slow.first;
    auto delay = slow.second;
    res.set_content_provider(body->size(), reply.contentType.c_str(),
                             [this, body, chunk, delay](size_t offset, size_t, httplib::DataSink& sink) {
                               std::size_t n = std::min(chunk, body->size() - offset);
                               if (!sink.write(body->data() + offset, n)) return false;
                               if (offset + n < body->size()) {
                                 pf::MutexLock lock(mutex_);
                                 if (stopsWithin(delay)) return false;
                               }
                               return true;
                             });
    return;
  }
  std::string coded;
  if (!reply.body.empty() && !res.has_header("Content-Encoding") && compressible(reply.contentType) &&
      req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos && gzip(reply.body, coded)) {
    req.headers.erase("Accept-Encoding");
    res.set_header("Content-Encoding", "gzip");
    res.set_content(coded, reply.contentType.c_str());
    return;
  }
  res.set_content(reply.body, reply.contentType.c_str());
}

}  // namespace sim
