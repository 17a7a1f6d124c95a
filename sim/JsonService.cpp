/*
 * Builds a small HTTP test service by registering handlers on an HttpServer, with settings that a
 * test can change while requests are served. Handlers answer from the request itself or from a
 * mutex-guarded State, which the setters write. Starting creates the State and the server before
 * the routes, since the handlers capture both. A download is answered in two steps: the reply and
 * its range are settled from a snapshot, then a callback hands out the body and may block there
 * until released, timed out or stopped.
 */
#include "sim/JsonService.h"
#include "platform/foundation/Mutex.h"

#include <openssl/evp.h>

#include <chrono>
#include <nlohmann/json.hpp>

namespace sim {

// Held through a shared_ptr, so handlers and body callbacks that copied the pointer keep it alive
// on their own.
struct JsonService::State {
  pf::Mutex mutex;
  pf::CondVar cv;
  std::optional<std::pair<std::string, std::string>> credentials PF_GUARDED_BY(mutex);
  std::string download PF_GUARDED_BY(mutex);
  std::string etag PF_GUARDED_BY(mutex);
  // Counted from the start of the whole download, not of a requested range; empty means no hold.
  std::optional<std::size_t> holdAfter PF_GUARDED_BY(mutex);
  bool stopping PF_GUARDED_BY(mutex) = false;
};

namespace {

Reply json(int status, const nlohmann::json& body) {
  Reply r;
  r.status = status;
  r.contentType = "application/json";
  r.body = body.dump();
  return r;
}

// Returns -1 for a character that is no hex digit, which percentDecode takes as a bad escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Strict form decoding: a bad escape makes the whole body invalid.
std::optional<std::string> percentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: "%41" passes at i = 0 and gives 'A', while "%4" is
      // rejected.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits on '&' and '=' before decoding, so an escaped "%26" or "%3D" stays part of its key or
// value. An empty body gives an empty object, empty pairs are skipped, a key without '=' gets an
// empty value, and the last of duplicate keys wins.
std::optional<nlohmann::json> parseForm(const std::string& body) {
  nlohmann::json fields = nlohmann::json::object();
  std::size_t start = 0;
  while (start <= body.size() && !body.empty()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(start, end - start);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      auto key = percentDecode(pair.substr(0, eq));
      auto value = eq == std::string::npos ? std::optional<std::string>("") : percentDecode(pair.substr(eq + 1));
      if (!key || !value) return std::nullopt;
      fields[*key] = *value;
    }
    start = end + 1;
  }
  return fields;
}

std::string base64(const std::string& plain) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte: 5 input bytes need 4 * 2
  // + 1 = 9, and the returned length of 8 trims it off.
  std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::unique_ptr<JsonService> JsonService::start(bool tls) {
  std::unique_ptr<JsonService> s(new JsonService());
  s->state_ = std::make_shared<State>();
  if (tls) {
    s->ca_ = TestCertificates::makeCA("Brenoxa JSON Service CA");
    s->server_ = HttpServer::startTLS(TestCertificates::makeServer(*s->ca_));
  } else {
    s->server_ = HttpServer::start();
  }
  s->install();
  return s;
}

JsonService::~JsonService() {
  {
    // The flag is set and the waiters woken before the server is stopped, so a held download ends
    // at once instead of sitting out its 30 seconds.
    pf::MutexLock lock(state_->mutex);
    state_->stopping = true;
  }
  state_->cv.notifyAll();
  server_->stop();
}

std::string JsonService::otherOriginURL(const std::string& path) const {
  std::string u = server_->url(path);
  auto at = u.find("127.0.0.1");
  return u.replace(at, 9, "localhost");
}

void JsonService::setBasicCredentials(std::string user, std::string password) {
  pf::MutexLock lock(state_->mutex);
  state_->credentials = std::make_pair(std::move(user), std::move(password));
}

void JsonService::setDownload(std::string body, std::string etag) {
  pf::MutexLock lock(state_->mutex);
  state_->download = std::move(body);
  state_->etag = std::move(etag);
}

void JsonService::holdDownloadAfter(std::size_t bytes) {
  pf::MutexLock lock(state_->mutex);
  state_->holdAfter = bytes;
}

void JsonService::releaseDownloads() {
  {
    pf::MutexLock lock(state_->mutex);
    state_->holdAfter.reset();
  }
  state_->cv.notifyAll();
}

void JsonService::install() {
  auto state = state_;
  server_->route("POST", "/api/echo", [](const RecordedRequest& r) {
    auto type = r.header("Content-Type").value_or("");
    // A prefix test, so parameters after the type, such as a charset, are accepted.
    if (type.rfind("application/x-www-form-urlencoded", 0) != 0) {
      return json(415, {{"resCode", 415}, {"resMsg", "form body expected"}});
    }
    auto fields = parseForm(r.body);
    if (!fields) return json(400, {{"resCode", 400}, {"resMsg", "malformed form body"}});
    return json(200, {{"resCode", 0}, {"resData", *fields}});
  });
  auto methodEcho = [](const RecordedRequest& r) {
    return json(200, {{"resCode", 0}, {"resData", {{"method", r.method}, {"query", r.query}}}});
  };
  for (const char* method : {"GET", "PUT", "PATCH", "DELETE"}) server_->route(method, "/api/echo", methodEcho);
  auto missing = [](const RecordedRequest&) { return json(404, {{"resCode", 404}, {"resMsg", "not found"}}); };
  server_->route("GET", "/api/missing", missing);
  server_->route("POST", "/api/missing", missing);
  server_->route("GET", "/api/private", [state](const RecordedRequest& r) {
    // Stays empty until credentials are set, and then every request is answered with 401, whatever
    // it carries.
    std::optional<std::string> expected;
    {
      pf::MutexLock lock(state->mutex);
      if (state->credentials) expected = "Basic " + base64(state->credentials->first + ":" + state->credentials->second);
    }
    if (expected && r.header("Authorization") == expected) return json(200, {{"resCode", 0}, {"resData", "private"}});
    Reply challenge = json(401, {{"resCode", 401}, {"resMsg", "authentication required"}});
    challenge.headers.emplace_back("WWW-Authenticate", "Basic realm=\"brenoxa\"");
    return challenge;
  });
  server_->route("GET", "/api/redirect", [this](const RecordedRequest&) {
    Reply r;
    r.status = 302;
    r.headers.emplace_back("Location", otherOriginURL("/api/echo"));
    return r;
  });
  server_->route("POST", "/api/upload", [](const RecordedRequest& r) {
    auto type = r.header("Content-Type").value_or("");
    if (type.rfind("multipart/form-data; boundary=", 0) != 0) {
      return json(415, {{"resCode", 415}, {"resMsg", "multipart body expected"}});
    }
    nlohmann::json parts = nlohmann::json::array();
    for (const auto& part : r.parts) {
      parts.push_back({{"name", part.name},
                       {"filename", part.filename},
                       {"contentType", part.contentType},
                       {"size", part.bytes.size()}});
    }
    return json(200, {{"resCode", 0}, {"resData", {{"parts", parts}}}});
  });
  server_->routeStream("GET", "/files/blob", [this](const RecordedRequest& r) { return download(r); });
}

std::pair<Reply, BodyPieces> JsonService::download(const RecordedRequest& request) {
  auto state = state_;
  std::string body;
  std::string etag;
  {
    pf::MutexLock lock(state->mutex);
    // Body and tag are copied under one lock, so they belong together even if setDownload runs
    // meanwhile.
    body = state->download;
    etag = state->etag;
  }
  std::size_t from = 0;
  Reply reply;
  reply.contentType = "application/octet-stream";
  reply.headers.emplace_back("ETag", etag);
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  auto range = request.header("Range");
  auto ifRange = request.header("If-Range");
  // Only the open-ended form "bytes=N-" is honoured. Any other range, or an If-Range that differs
  // from the current tag, falls through to the whole body from offset 0.
  if (range && range->rfind("bytes=", 0) == 0 && range->back() == '-' && (!ifRange || *ifRange == etag)) {
    // Drops the 6 characters of "bytes=" and the final '-': "bytes=100-" has 10 characters,
    // leaving the 3 digits "100".
    from = std::stoul(range->substr(6, range->size() - 7));
    // An offset equal to the size is already out of range, so an empty download answers even
    // "bytes=0-" with 416.
    if (from >= body.size()) {
      reply.status = 416;
      reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(body.size()));
      return {reply, BodyPieces{}};
    }
    // The last position is inclusive: offset 100 of 250 bytes gives "bytes 100-249/250".
    reply.status = 206;
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                    std::to_string(body.size() - 1) + "/" +
                                                    std::to_string(body.size()));
  }
  auto rest = std::make_shared<std::string>(body.substr(from));
  BodyPieces pieces;
  pieces.length = rest->size();
  // Captures no `this`, only shared data, because it runs after download() has returned. It reads
  // the hold afresh on each call, so a hold set or released midway affects a body already under
  // way.
  pieces.next = [state, rest, from](std::size_t sent) -> std::optional<std::string> {
    pf::MutexLock lock(state->mutex);
    std::size_t end = rest->size();
    if (state->holdAfter) {
      // Converts the hold to an offset within the rest: a hold at 100 with a range from 40 stops
      // after 60 bytes, and with a range from 120 before the first.
      std::size_t holdAt = *state->holdAfter > from ? *state->holdAfter - from : 0;
      if (sent >= holdAt) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The deadline is fixed before the loop, so early wakeups do not extend the wait. On
        // release or timeout the remainder is sent; on stopping the body ends short of its
        // announced length.
        while (state->holdAfter && !state->stopping) {
          const auto left = deadline - std::chrono::steady_clock::now();
          if (left <= left.zero()) break;
          state->cv.waitFor(state->mutex, left);
        }
        if (state->stopping) return std::nullopt;
      } else {
        // Hands out just the bytes before the hold; the following call, with `sent` at that point,
        // does the waiting.
        end = holdAt;
      }
    }
    if (sent >= end) return std::nullopt;
    return rest->substr(sent, end - sent);
  };
  return {reply, pieces};
}

}  // namespace sim
