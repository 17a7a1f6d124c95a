#include "sim/HttpServer.h"
#include "platform/foundation/Mutex.h"
#include "sim/HeldPort.h"
#include "platform/foundation/NoDestructor.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>

#include <stdexcept>
#include <tuple>

namespace sim {

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  }
  return std::nullopt;
}

namespace {

// How long the stand-in waits on a client, in real seconds.
constexpr time_t kPatienceSeconds = 60;

// Calls `fn(fd, localPort, peer)` for each connected IPv4 socket of this
// process.
template <typename Fn>
void forEachConnection(Fn fn) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return;
  const int own = ::dirfd(fds);
  while (dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
    if (length != sizeof local || local.sin_family != AF_INET) continue;
    sockaddr_in peer{};
    length = sizeof peer;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    fn(static_cast<int>(fd), ntohs(local.sin_port), peer);
  }
  ::closedir(fds);
}

// The connections accepted on 127.0.0.1:`port` that are open in this
// process, by their client's port, each with whether its client is a socket
// of this process too.
std::map<int, bool> acceptedConnections(int port) {
  std::map<int, bool> accepted;
  std::set<int> ownClients;
  forEachConnection([&](int, int localPort, const sockaddr_in& peer) {
    if (peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return;
    const int peerPort = ntohs(peer.sin_port);
    if (localPort == port) accepted.emplace(peerPort, false);
    if (peerPort == port) ownClients.insert(localPort);
  });
  for (auto& [clientPort, ownClient] : accepted) ownClient = ownClients.contains(clientPort);
  return accepted;
}

// Each task is one accepted connection, which is counted, and counted again
// once the server has closed it: when its client is of this program. On a
// busy machine another program may connect to the port (one it used to own
// and believes it still does), send nothing or bytes of its own and hold
// on; such a stranger is served but changes no count.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  ThreadPerConnection(std::shared_ptr<std::atomic<std::size_t>> connections,
                      std::shared_ptr<std::atomic<std::size_t>> closed, int port)
      : connections_(std::move(connections)), closed_(std::move(closed)), port_(port) {}

  void enqueue(std::function<void()> fn) override {
    // The task is the connection just accepted, open until it runs: the one
    // among those open now that was not there at the last look.
    const auto accepted = acceptedConnections(port_);
    bool counted = true;
    for (const auto& [clientPort, ownClient] : accepted) {
      if (!known_.contains(clientPort)) counted = ownClient;
    }
    known_.clear();
    for (const auto& entry : accepted) known_.insert(entry.first);
    if (counted) ++*connections_;
    pf::MutexLock lock(mutex_);
    // Threads whose connection has ended are joined as new ones come.
    std::erase_if(threads_, [](Thread& t) {
      if (!*t.done) return false;
      t.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([fn = std::move(fn), done, closed = closed_, counted] {
                          fn();
                          if (counted) ++*closed;
                          *done = true;
                        }),
                        done});
  }

  void shutdown() override {
    std::vector<Thread> threads;
    {
      pf::MutexLock lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.thread.join();
  }

 private:
  struct Thread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::shared_ptr<std::atomic<std::size_t>> connections_;
  std::shared_ptr<std::atomic<std::size_t>> closed_;
  const int port_;
  // The client ports of the connections open at the last accept (only the
  // listening thread enqueues).
  std::set<int> known_;
  pf::Mutex mutex_;
  std::vector<Thread> threads_ PF_GUARDED_BY(mutex_);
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

// Shuts down the connections that clients opened to 127.0.0.1:`port`, once
// the server has stopped listening there. httplib keeps its accepted sockets
// to itself, so they are found among the process's descriptors: a socket
// whose local end is that port and which has a peer is one of them (no
// client socket gets that port as its own while they hold it).
void endConnections(int port) {
  forEachConnection([&](int fd, int localPort, const sockaddr_in&) {
    if (localPort == port) ::shutdown(fd, SHUT_RDWR);
  });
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
  s->serve(std::make_unique<httplib::Server>(), port, kPatienceSeconds);
  return s;
}

std::unique_ptr<HttpServer> HttpServer::startClosingIdle(std::chrono::seconds keepAlive) {
  std::unique_ptr<HttpServer> s(new HttpServer());
  s->serve(std::make_unique<httplib::Server>(), 0, static_cast<std::time_t>(keepAlive.count()));
  return s;
}

std::unique_ptr<HttpServer> HttpServer::startTLS(IdentityPtr identity, std::vector<IdentityPtr> intermediates) {
  return startTLS(std::move(identity), std::move(intermediates), kPatienceSeconds);
}

std::unique_ptr<HttpServer> HttpServer::startTLSClosingIdle(IdentityPtr identity, std::chrono::seconds keepAlive) {
  return startTLS(std::move(identity), {}, static_cast<std::time_t>(keepAlive.count()));
}

std::unique_ptr<HttpServer> HttpServer::startTLS(IdentityPtr identity, std::vector<IdentityPtr> intermediates,
                                                 std::time_t keepAlive) {
  std::unique_ptr<HttpServer> s(new HttpServer());
  s->identity_ = identity;
  s->tls_ = true;
  auto server = std::make_unique<httplib::SSLServer>(identity->cert(), identity->key());
  if (!server->is_valid()) throw std::runtime_error("sim: TLS server set-up failed");
  for (const auto& issuer : intermediates) {
    if (SSL_CTX_add1_chain_cert(server->ssl_context(), issuer->cert()) != 1)
      throw std::runtime_error("sim: cannot add a chain certificate");
  }
  SSL_CTX_set_ex_data(server->ssl_context(), resumedIndex(), s->resumed_.get());
  SSL_CTX_set_info_callback(server->ssl_context(), &countResumedHandshakes);
  s->serve(std::move(server), 0, keepAlive);
  return s;
}

void HttpServer::serve(std::unique_ptr<httplib::Server> server, int port, std::time_t keepAlive) {
  server_ = std::move(server);
  // Headers and body go out in separate writes: without this, each reply
  // waits on the client's delayed acknowledgement (tens of milliseconds).
  server_->set_tcp_nodelay(true);
  // A stand-in never gives up on a slow but live client: on a loaded machine
  // the client may be held off the processor for seconds between connecting,
  // its handshake, its request and the bytes of its body. The first request
  // on a connection must begin within the keep-alive time, and the handshake
  // and each read or write within the read and write times.
  server_->set_keep_alive_timeout(keepAlive);
  server_->set_read_timeout(kPatienceSeconds);
  server_->set_write_timeout(kPatienceSeconds);
  // Like a real server, a kept connection serves as many requests as its
  // client sends (httplib would otherwise close it after five): how often
  // clients connect is then their own doing.
  server_->set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  // A thread for each connection: with a fixed pool, connections kept alive
  // between requests would hold every serving thread and leave a further
  // client waiting until one of them timed out.
  // (Made once the port is bound, when the server starts listening.)
  server_->new_task_queue = [this, connections = connections_, closed = closed_] {
    return new ThreadPerConnection(connections, closed, port_);
  };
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
  server_->Get(".*", handler);
  server_->Post(".*", bodyHandler);
  server_->Put(".*", bodyHandler);
  server_->Patch(".*", bodyHandler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
  if (port > 0) {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  } else {
    port_ = server_->bind_to_any_port("127.0.0.1");
  }
  if (port_ <= 0) throw std::runtime_error("sim: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
  stop();
  if (heldPortFd_ >= 0) ::close(heldPortFd_);
}

void HttpServer::stop() {
  {
    pf::MutexLock lock(mutex_);
    stopping_ = true;
  }
  cv_.notifyAll();
  if (server_ && server_->is_running()) {
    // Taken before the listening socket is closed, so that the port is
    // never free while this object lives.
    if (heldPortFd_ < 0) heldPortFd_ = detail::holdPort(port_);
    server_->stop();
    // The serving threads would otherwise wait out the patient limits on
    // connections that stay open (kept alive, or a client that never sends).
    endConnections(port_);
  }
  if (thread_.joinable()) thread_.join();
}

std::string HttpServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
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
