#include "sim/HttpServer.h"

#include <httplib.h>
#include <strings.h>

#include <stdexcept>

namespace sim {

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  }
  return std::nullopt;
}

std::unique_ptr<HttpServer> HttpServer::start() { return start(0); }

std::unique_ptr<HttpServer> HttpServer::start(int port) {
  std::unique_ptr<HttpServer> s(new HttpServer());
  s->serve(std::make_unique<httplib::Server>(), port);
  return s;
}

std::unique_ptr<HttpServer> HttpServer::startTLS(IdentityPtr identity, std::vector<IdentityPtr> intermediates) {
  std::unique_ptr<HttpServer> s(new HttpServer());
  s->identity_ = identity;
  s->tls_ = true;
  auto server = std::make_unique<httplib::SSLServer>(identity->cert(), identity->key());
  if (!server->is_valid()) throw std::runtime_error("sim: TLS server set-up failed");
  for (const auto& issuer : intermediates) {
    if (SSL_CTX_add1_chain_cert(server->ssl_context(), issuer->cert()) != 1)
      throw std::runtime_error("sim: cannot add a chain certificate");
  }
  s->serve(std::move(server));
  return s;
}

void HttpServer::serve(std::unique_ptr<httplib::Server> server, int port) {
  server_ = std::move(server);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(&req, &res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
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

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[{method, path}] = std::move(handler);
}

void HttpServer::route(const std::string& method, const std::string& path, Reply reply) {
  route(method, path, [reply](const RecordedRequest&) { return reply; });
}

void HttpServer::setFault(const std::string& path, Fault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_[path] = fault;
}

void HttpServer::clearFault(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.erase(path);
}

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t HttpServer::requestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

bool HttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void HttpServer::handle(const void* request, void* response) {
  const auto& req = *static_cast<const httplib::Request*>(request);
  auto& res = *static_cast<httplib::Response*>(response);
  RecordedRequest rec;
  rec.method = req.method;
  std::string target = req.target;
  auto q = target.find('?');
  rec.path = target.substr(0, q);
  rec.query = q == std::string::npos ? "" : target.substr(q + 1);
  for (const auto& [n, v] : req.headers) {
    // httplib adds these itself; they were not sent.
    if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT") continue;
    rec.headers.emplace_back(n, v);
  }
  rec.body = req.body;

  Handler handler;
  Fault fault;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    requests_.push_back(rec);
    cv_.notify_all();
    auto r = routes_.find({rec.method == "HEAD" ? "GET" : rec.method, rec.path});
    if (r != routes_.end()) handler = r->second;
    auto f = faults_.find(rec.path);
    if (f != faults_.end()) fault = f->second;
    if (fault.delay.count() > 0) {
      if (cv_.wait_for(lock, fault.delay, [&] { return stopping_; })) {
        res.status = 503;
        return;
      }
    }
  }

  Reply reply;
  if (handler) {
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
  for (const auto& [n, v] : reply.headers) res.set_header(n.c_str(), v.c_str());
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
  res.set_content(reply.body, reply.contentType.c_str());
}

}  // namespace sim
