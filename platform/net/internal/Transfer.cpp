#include "platform/net/internal/Transfer.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLCredentialStorage.h"
#include "platform/net/URLError.h"
#include "platform/net/internal/Loader.h"

namespace pf::net::internal {
namespace {

static_assert(sizeof(Transfer::ErrorText) >= CURL_ERROR_SIZE);

// What the transfers of every loop share: TLS sessions, so that a new
// connection to a server seen before resumes its session (the trust question
// is still asked: see TransferCallbacks::prerequest), and, for the loads that
// handle cookies, the process's one cookie store. Loads that do not handle
// cookies use a share without it: curl would otherwise send and take cookies
// through it.
struct Share {
  CURLSH* share = nullptr;
  // curl's share locks, taken and released through its callbacks: they
  // guard curl's shared data, none of ours.
  std::mutex mutexes[CURL_LOCK_DATA_LAST];
  explicit Share(bool cookies) {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (cookies) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  // Kept for the life of the process: loop threads may still use them at exit.
  static Share& withCookies() {
    static Share* s = new Share(true);
    return *s;
  }
  static Share& withoutCookies() {
    static Share* s = new Share(false);
    return *s;
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* userp) {
    static_cast<Share*>(userp)->mutexes[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* userp) {
    static_cast<Share*>(userp)->mutexes[data].unlock();
  }
};

// The DER certificates of an OpenSSL chain, in its order.
std::vector<CertificatePtr> certificatesOf(STACK_OF(X509)* stack) {
  std::vector<CertificatePtr> chain;
  for (int i = 0; stack && i < sk_X509_num(stack); ++i) {
    X509* x = sk_X509_value(stack, i);
    int len = i2d_X509(x, nullptr);
    if (len <= 0) continue;
    std::string der(static_cast<std::size_t>(len), '\0');
    auto* p = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(x, &p);
    chain.push_back(std::make_shared<const Certificate>(std::move(der)));
  }
  return chain;
}

// What a TLS connection remembers of its server's trust: the answerer whose
// answer accepted the chain. It is kept with the connection's SSL object and
// freed with it, so it lasts exactly as long as the connection and its chain
// (renegotiation is refused: the chain never changes).
struct ConnectionTrust {
  TrustAnswerer acceptedBy;
};

void freeConnectionTrust(void*, void* kept, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<ConnectionTrust*>(kept);
}

int connectionTrustIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &freeConnectionTrust);
  return index;
}

const ConnectionTrust* connectionTrust(SSL* ssl) {
  return static_cast<const ConnectionTrust*>(SSL_get_ex_data(ssl, connectionTrustIndex()));
}

void rememberAcceptance(SSL* ssl, const TrustAnswerer& answerer) {
  if (answerer.empty()) return;
  auto* kept = static_cast<ConnectionTrust*>(SSL_get_ex_data(ssl, connectionTrustIndex()));
  if (!kept) {
    kept = new ConnectionTrust();
    if (SSL_set_ex_data(ssl, connectionTrustIndex(), kept) != 1) {
      delete kept;
      return;
    }
  }
  kept->acceptedBy = answerer;
}

std::size_t headerBlockLimitFrom(const Value& v) {
  std::int64_t n = 0;
  if (v.isInteger()) n = v.integerValue();
  if (v.isString()) n = pf::text::integerValue(v.string());
  return n > 0 ? static_cast<std::size_t>(n) : kURLDefaultMaximumHeaderBlockBytes;
}

// The cap on a reply's header block. The bundle's value is read once; the
// environment's override is looked at for each load.
std::size_t maximumHeaderBlockBytes() {
  // Never destroyed, as the tables below: a network thread may start a load
  // while the process exits.
  static const auto* const variable = new std::string(Settings::environmentName(kURLMaximumHeaderBlockBytesSetting));
  if (const char* text = std::getenv(variable->c_str())) return headerBlockLimitFrom(Value(std::string(text)));
  static const std::size_t fromBundle = headerBlockLimitFrom(Settings::value(kURLMaximumHeaderBlockBytesSetting));
  return fromBundle;
}

// The header names that carry credentials: the platform's own and those the
// app names in its settings.
std::vector<std::string> credentialHeaderNames() {
  std::vector<std::string> names = {"Authorization", "Cookie", "Proxy-Authorization"};
  const Value listed = Settings::value(kURLCredentialHeaderFieldsSetting);
  if (listed.isString()) {
    std::string_view rest = listed.string();
    while (!rest.empty()) {
      const std::size_t comma = std::min(rest.find(','), rest.size());
      names.push_back(pf::text::trim(rest.substr(0, comma)));
      rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
  }
  for (std::size_t i = 0; i < listed.count(); ++i) {
    if (listed.at(i).isString()) names.push_back(listed.at(i).string());
  }
  return names;
}

// Whether a request's fields include one that carries credentials (the
// names as the settings gave them when first asked: only how long the
// request's header list is kept depends on it).
bool carriesCredentials(const HeaderFields& headers) {
  // Never destroyed: a network thread may still start a load while the
  // process exits and runs its static destructors.
  static const auto* const names = new std::vector<std::string>(credentialHeaderNames());
  for (const auto& name : *names) {
    if (!name.empty() && headers.contains(name)) return true;
  }
  return false;
}

std::string mimeTypeForExtension(const std::string& ext) {
  std::string e = ext;
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Never destroyed: a network thread may still load a file while the
  // process exits and runs its static destructors.
  static const auto& types = *new std::map<std::string, std::string>{
      {"html", "text/html"}, {"htm", "text/html"}, {"js", "application/javascript"},
      {"css", "text/css"}, {"json", "application/json"}, {"txt", "text/plain"},
      {"xml", "text/xml"}, {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
      {"gif", "image/gif"}, {"svg", "image/svg+xml"}, {"plist", "application/x-plist"},
  };
  auto it = types.find(e);
  return it == types.end() ? "application/octet-stream" : it->second;
}

// Methods whose request may go twice with the effect of once.
bool isIdempotent(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "PUT" || method == "DELETE";
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// `text` without the blanks around it (as pf::text::trim, without a copy).
std::string_view trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Scheme, host and port: what a credential is given for.
bool sameOrigin(const URL& a, const URL& b) {
  return a.scheme() == b.scheme() && lowered(a.host()) == lowered(b.host()) && a.effectivePort() == b.effectivePort();
}

}  // namespace

void* cookieShareHandle() { return Share::withCookies().share; }

struct TransferCallbacks {
  static size_t header(char* buffer, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    size_t len = size * n;
    if (t->done_) return 0;
    std::string_view line(buffer, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const bool statusLine = line.rfind("HTTP/", 0) == 0;
    if (statusLine) t->headerBytes_ = 0;
    t->headerBytes_ += len;
    if (t->headerBytes_ > t->headerBlockLimit_) {
      t->headerTooLarge_ = true;
      return 0;
    }
    if (statusLine) {
      t->inHeaderBlock_ = true;
      t->responseHeaders_ = HeaderFields();
      t->decoder_.reset();
      t->redirecting_ = false;
      t->authResponse_.reset();
      t->authBody_.clear();
      std::size_t sp = line.find(' ');
      t->status_ = sp == std::string_view::npos ? 0 : pf::text::intValue(line.substr(sp + 1));
      return len;
    }
    if (!line.empty()) {
      std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        // Repeated fields are joined in one value, in order.
        t->responseHeaders_.add(line.substr(0, colon), trimmed(line.substr(colon + 1)), ", ");
      }
      return len;
    }
    // End of a header block.
    t->inHeaderBlock_ = false;
    if (t->status_ >= 100 && t->status_ < 200) return len;
    t->touch();
    // A 206 holds a slice of the coded body, which cannot be decoded alone.
    if (t->status_ != 206 && t->request_->httpMethod() != "HEAD") {
      if (auto coding = t->responseHeaders_.get("Content-Encoding")) t->decoder_ = ContentDecoder::forEncoding(*coding);
    }
    // The fields move into the response (a new block starts afresh).
    URLResponse response =
        URLResponse::http(*t->request_->url(), t->status_, std::move(t->responseHeaders_), t->decoder_ != nullptr);
    t->responseHeaders_ = HeaderFields();
    if (isRedirect(t->status_) && t->request_->httpMethod() != "HEAD") {
      if (auto location = response.valueForHTTPHeaderField("Location")) {
        if (t->request_->url()->resolve(*location)) {
          t->redirecting_ = true;
          t->redirectResponse_ = response;
          return len;
        }
      }
    }
    if (t->status_ == 401) {
      auto challenge = response.valueForHTTPHeaderField("WWW-Authenticate");
      if (challenge && strncasecmp(challenge->c_str(), "Basic", 5) == 0) {
        t->authResponse_ = response;
        return len;
      }
    }
    if (t->credentialToKeep_) {
      URLCredentialStorage::shared().setCredential(t->credentialToKeep_->first, t->credentialToKeep_->second);
      t->credentialToKeep_.reset();
    }
    t->responseDelivered_ = true;
    auto client = t->client_;  // a cancel from inside the call drops client_
    client->transferDidReceiveResponse(response);
    return t->done_ ? 0 : len;
  }

  static size_t write(char* buffer, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    size_t len = size * n;
    if (t->done_) return 0;
    t->touch();
    if (t->redirecting_) return len;
    std::string_view data(buffer, len);
    if (t->decoder_) {
      t->decoded_.clear();
      if (!t->decoder_->feed(data, t->decoded_)) {
        t->decodeFailed_ = true;
        return 0;
      }
      data = t->decoded_;
      if (data.empty()) return len;
    }
    if (t->authResponse_) {
      t->authBody_.append(data);
      return len;
    }
    auto client = t->client_;
    client->transferDidReceiveData(data);
    return t->done_ ? 0 : len;
  }

  static size_t read(char* buffer, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    if (t->done_) return CURL_READFUNC_ABORT;
    auto& stream = t->request_->httpBodyStream();
    if (!t->streamOpened_) {
      t->streamOpened_ = true;
      stream->open();
      if (stream->streamStatus() == StreamStatus::Error) {
        t->streamFailed_ = true;
        return CURL_READFUNC_ABORT;
      }
    }
    long got = stream->read(reinterpret_cast<std::uint8_t*>(buffer), size * n);
    if (got < 0) {
      t->streamFailed_ = true;
      return CURL_READFUNC_ABORT;
    }
    return static_cast<size_t>(got);
  }

  static int progress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(userp);
    if (t->done_) return 1;
    if (ulnow > t->sent_) {
      std::int64_t step = ulnow - t->sent_;
      t->sent_ = ulnow;
      t->touch();
      auto client = t->client_;
      client->transferDidSendBodyData(step, t->sent_, t->expectedToSend_);
    }
    return t->done_ ? 1 : 0;
  }

  // The handshake's certificate check: the chain goes to the load that opened
  // the connection. Later loads on the connection ask again in prerequest.
  static int verify(X509_STORE_CTX* ctx, void* arg) {
    auto* t = static_cast<Transfer*>(arg);
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    // The connection outlives the load that opened it: from here on its
    // context must not lead back to that load.
    if (ssl) SSL_CTX_set_cert_verify_callback(SSL_get_SSL_CTX(ssl), &TransferCallbacks::verify, nullptr);
    if (!t || t->done_) return 0;
    if (!t->answerServerTrust(certificatesOf(X509_STORE_CTX_get0_untrusted(ctx)))) return 0;
    if (ssl) rememberAcceptance(ssl, t->trustAnswerer_);
    return 1;
  }

  // Called once the connection is ready, new or kept, before any byte of the
  // request goes out. A load that did not see the handshake (the connection
  // was kept from an earlier load, or a TLS session was resumed) asks the
  // trust question itself, with the chain the connection holds, through its
  // own client, unless the connection was accepted by the same answerer
  // (the same delegate rule and policy) as this load's.
  //
  // A kept connection that the server closed while it sat idle carries
  // nothing: curl's attempt on it ends here, taking the connection with it,
  // and the load starts again on a fresh connection (see curlDone). That
  // costs the load no attempt, whatever its method; the rule on sending
  // again comes first, for a request that went out on an earlier connection.
  static int prerequest(void* userp, char* peerIp, char* localIp, int peerPort, int localPort) {
    auto* t = static_cast<Transfer*>(userp);
    if (t->done_ || t->refusesResend()) return CURL_PREREQFUNC_ABORT;
    if (Loader::forCurrentThread(t->loop_).keptConnectionWasClosed(localIp, localPort, peerIp, peerPort)) {
      t->keptConnectionClosed_ = true;
      return CURL_PREREQFUNC_ABORT;
    }
    ++t->requestAttempts_;
    if (t->trustAsked_ || t->request_->url()->scheme() != "https") return CURL_PREREQFUNC_OK;
    curl_tlssessioninfo* info = nullptr;
    SSL* ssl = nullptr;
    if (curl_easy_getinfo(static_cast<CURL*>(t->easy_), CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info &&
        info->backend == CURLSSLBACKEND_OPENSSL) {
      ssl = static_cast<SSL*>(info->internals);
    }
    if (!ssl) {
      t->trustAsked_ = true;
      t->trustErrorCode_ = kURLErrorSecureConnectionFailed;
      return CURL_PREREQFUNC_ABORT;
    }
    t->touch();
    return t->answerTrustOfOpenConnection(ssl) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
  }

  // A new connection once the request has had one is curl's resend on a
  // fresh connection: refused before anything goes to the server.
  static curl_socket_t openSocket(void* userp, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(userp);
    if (t->done_ || t->refusesResend()) return CURL_SOCKET_BAD;
    const curl_socket_t s = ::socket(address->family, address->socktype, address->protocol);
    if (s != CURL_SOCKET_BAD) Loader::forCurrentThread(t->loop_).socketOpened(s);
    return s;
  }

  static CURLcode sslContext(CURL*, void* sslctx, void* userp) {
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    // The handshake stops unless our verification accepts the chain.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, &TransferCallbacks::verify, userp);
    // A renegotiation would check a new chain with no load to ask.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    return CURLE_OK;
  }
};

std::shared_ptr<Transfer> Transfer::create(URLRequest request, std::shared_ptr<TransferClient> client,
                                           RunLoop& loop) {
  return create(std::make_shared<const URLRequest>(std::move(request)), std::move(client), loop);
}

std::shared_ptr<Transfer> Transfer::create(std::shared_ptr<const URLRequest> request,
                                           std::shared_ptr<TransferClient> client, RunLoop& loop) {
  return std::shared_ptr<Transfer>(new Transfer(std::move(request), std::move(client), loop));
}

Transfer::Transfer(std::shared_ptr<const URLRequest> request, std::shared_ptr<TransferClient> client,
                   RunLoop& loop)
    : request_(std::move(request)), client_(std::move(client)), loop_(loop) {}

Transfer::~Transfer() {
  releaseEasy();
}

void Transfer::releaseEasy() {
  auto* easy = static_cast<CURL*>(easy_);
  if (!easy) return;
  easy_ = nullptr;
  // The handle is out of the multi here: the loader holds a transfer while
  // it runs there. On the loop's own thread it goes back to the loader.
  Loader* loader = Loader::ofCurrentThread();
  if (loader && &loader->loop() == &loop_) {
    loader->giveBackEasy(easy);
  } else {
    curl_easy_cleanup(easy);
  }
}

void Transfer::start() {
  if (started_ || done_) return;
  started_ = true;
  const auto& url = request_->url();
  if (!url || !url->isAbsolute()) {
    auto self = shared_from_this();
    post(loop_, [self] { self->finish(makeURLError(kURLErrorBadURL, self->request_->url() ? &*self->request_->url() : nullptr)); });
    return;
  }
  std::string scheme = url->scheme();
  if (scheme == "file") {
    auto self = shared_from_this();
    post(loop_, [self] { self->startFile(); });
    return;
  }
  int code = 0;
  if (scheme != "http" && scheme != "https") code = kURLErrorUnsupportedURL;
  else if (url->host().empty()) code = kURLErrorBadURL;
  std::string failure;
  if (code == 0 && !setUpEasy(failure)) code = kURLErrorBadURL;
  if (code != 0) {
    auto self = shared_from_this();
    post(loop_, [self, code, failure] { self->finish(makeURLError(code, &*self->request_->url(), failure)); });
    return;
  }
  armTimeout();
  Loader::forCurrentThread(loop_).add(shared_from_this());
}

bool Transfer::setUpEasy(std::string& failure) {
  curlGlobalInit();
  headerBlockLimit_ = maximumHeaderBlockBytes();
  CURL* easy = Loader::forCurrentThread(loop_).takeEasy();
  easy_ = easy;
  const URL& url = *request_->url();
  // curl wants the URL without a fragment.
  std::string target = url.withoutFragment().string();
  curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TransferCallbacks::header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TransferCallbacks::write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &TransferCallbacks::progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
  errorText_[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText_.data());

  const std::string& method = request_->httpMethod();
  const auto& body = request_->httpBody();
  const auto& stream = request_->httpBodyStream();
  if (body) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
    expectedToSend_ = static_cast<std::int64_t>(body->size());
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (stream) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &TransferCallbacks::read);
    curl_easy_setopt(easy, CURLOPT_READDATA, this);
    curl_off_t size = -1;
    if (auto cl = request_->headers().get("Content-Length")) {
      std::int64_t v = pf::text::integerValue(*cl);
      if (v >= 0) size = v;
    }
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, size);
    expectedToSend_ = size;
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    expectedToSend_ = 0;
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  for (char c : method) {
    if (c <= ' ' || c >= 127) {
      failure = "bad method";
      return false;
    }
  }

  // Exactly the request's header fields; curl's own defaults are switched
  // off. The lines, one after the other with a line feed after each, name
  // the list the loader keeps for them.
  std::string lines;
  for (const auto& [name, value] : request_->headers().fields()) {
    if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      failure = "header field with a line break or colon in its name";
      return false;
    }
    lines.append(name);
    if (value.empty()) {
      lines.append(";\n");
    } else {
      lines.append(": ").append(value).append("\n");
    }
  }
  const auto& headers = request_->headers();
  if (!headers.contains("Accept")) lines.append("Accept:\n");
  if (!headers.contains("Content-Type")) lines.append("Content-Type:\n");
  if (!headers.contains("Expect")) lines.append("Expect:\n");
  // What the phone's URL loading asks for on its own; a caller's own field
  // goes out as it stands. The codings are undone here (ContentDecoder), not
  // by curl, which would fail a reply in a coding it does not know.
  if (!headers.contains("Accept-Encoding")) lines.append("Accept-Encoding: gzip, deflate\n");
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  headerList_ = Loader::forCurrentThread(loop_).headerList(lines, !carriesCredentials(headers));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headerList_.get()));

  if (request_->HTTPShouldHandleCookies()) {
    curl_easy_setopt(easy, CURLOPT_SHARE, Share::withCookies().share);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  } else {
    curl_easy_setopt(easy, CURLOPT_SHARE, Share::withoutCookies().share);
  }

  // Asked before every sending of the request (a resend of curl's own
  // included): the resend of what may have reached the server is refused.
  // Connections and TLS sessions are kept for later loads of the same
  // origin; each load still answers its own trust question there.
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &TransferCallbacks::prerequest);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &TransferCallbacks::openSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  // The connection keeps these for its socket, past this load.
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Loader::closeSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &Loader::forCurrentThread(loop_));
  // The kept connection this load was given had been closed by its server.
  if (freshConnection_) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);

  if (url.scheme() == "https") {
    // Our own verification (TransferCallbacks::verify) decides, with the
    // delegate; curl's would refuse what a security policy may accept.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    // curl would otherwise parse the whole system CA bundle for every
    // connection (it caches none while a context function is set), though
    // our verification builds its own store.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &TransferCallbacks::sslContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
  }
  return true;
}

void Transfer::startFile() {
  if (done_) return;
  const URL& url = *request_->url();
  std::string path = url.path();
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    finish(makeURLError(kURLErrorFileDoesNotExist, &url));
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    finish(makeURLError(kURLErrorFileDoesNotExist, &url));
    return;
  }
  std::string mime = mimeTypeForExtension(url.pathExtension());
  std::optional<std::string> encoding;
  if (mime.rfind("text/", 0) == 0 || mime == "application/javascript" || mime == "application/json") {
    encoding = "utf-8";
  }
  auto keep = shared_from_this();
  auto client = client_;
  client->transferDidReceiveResponse(
      URLResponse::plain(url, mime, static_cast<std::int64_t>(data.size()), encoding));
  if (done_) return;
  if (!data.empty()) client->transferDidReceiveData(data);
  if (done_) return;
  finish(nullptr);
}

void Transfer::armTimeout() {
  double seconds = request_->timeoutInterval().count();
  if (seconds <= 0) return;
  std::weak_ptr<Transfer> weak = weak_from_this();
  timeoutTimer_ = loop_.addTimer(
      seconds, false,
      [weak](RunLoop::Timer&) {
        if (auto t = weak.lock()) t->onTimeout();
      },
      allModes());
}

void Transfer::touch() {
  if (timeoutTimer_) timeoutTimer_->setFireDate(pf::Clock::monotonic() + request_->timeoutInterval().count());
}

void Transfer::onTimeout() {
  if (done_) return;
  if (easy_) Loader::forCurrentThread(loop_).remove(this);
  finish(makeURLError(kURLErrorTimedOut, &*request_->url()));
}

void Transfer::cancel() {
  if (done_) return;
  done_ = true;
  if (timeoutTimer_) timeoutTimer_->invalidate();
  if (streamOpened_ && request_->httpBodyStream()) request_->httpBodyStream()->close();
  if (easy_ && started_) Loader::forCurrentThread(loop_).remove(this);
  client_.reset();
}

void Transfer::setPaused(bool paused) {
  if (done_ || paused == paused_) return;
  paused_ = paused;
  if (timeoutTimer_) {
    if (paused) {
      timeoutTimer_->setFireDate(1e300);
    } else {
      touch();
    }
  }
  if (easy_ && started_) Loader::forCurrentThread(loop_).pause(this, paused);
}

void Transfer::finish(ErrorPtr error) {
  if (done_) return;
  done_ = true;
  if (timeoutTimer_) timeoutTimer_->invalidate();
  auto client = std::move(client_);
  auto keep = shared_from_this();
  if (!error && redirectResponse_) {
    const URL& from = *request_->url();
    const URL to = *from.resolve(*redirectResponse_->valueForHTTPHeaderField("Location"));
    // A server's reply never sends a load to a local file or another kind
    // of resource: only http and https are followed.
    if (to.scheme() != "http" && to.scheme() != "https") {
      client->transferDidComplete(makeURLError(kURLErrorUnsupportedURL, &to, "redirect to a URL that is not http(s)"));
      return;
    }
    URLRequest next = *request_;
    // Credentials given for this server's challenge do not travel on.
    if (authFailures_ > 0) next.headers().remove("Authorization");
    // Nor do credentials of any kind go to another origin (scheme, host,
    // port), whoever set them; the cookie store adds the new host's own.
    if (!sameOrigin(from, to)) {
      for (const auto& name : credentialHeaderNames()) {
        if (!name.empty()) next.headers().remove(name);
      }
    }
    next.setURL(to);
    int status = redirectResponse_->statusCode();
    const std::string& method = request_->httpMethod();
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
      next.setHTTPMethod("GET");
      next.setHTTPBody(std::nullopt);
      next.setHTTPBodyStream(nullptr);
      next.headers().remove("Content-Type");
      next.headers().remove("Content-Length");
    }
    client->transferWillRedirect(*redirectResponse_, std::move(next));
    return;
  }
  client->transferDidComplete(std::move(error));
}

void Transfer::curlDone(int code) {
  if (done_) return;
  if (keptConnectionClosed_) {
    // Nothing went out, and curl has closed the connection: the load
    // starts again as it was, on a connection of its own.
    keptConnectionClosed_ = false;
    restart(request_, true);
    return;
  }
  if (code == CURLE_OK && decoder_ && !redirecting_ && !decoder_->finish()) {
    decodeFailed_ = true;
    finish(errorForCurl(CURLE_BAD_CONTENT_ENCODING));
    return;
  }
  if (code == CURLE_OK && authResponse_ && answerBasicChallenge()) return;
  finish(code == CURLE_OK ? nullptr : errorForCurl(code));
}

bool Transfer::answerTrustOfOpenConnection(void* handle) {
  auto* ssl = static_cast<SSL*>(handle);
  const ConnectionTrust* kept = connectionTrust(ssl);
  if (kept && kept->acceptedBy.sameAs(client_->transferTrustAnswerer())) {
    trustAsked_ = true;
    return true;
  }
  if (!answerServerTrust(certificatesOf(SSL_get_peer_cert_chain(ssl)))) return false;
  rememberAcceptance(ssl, trustAnswerer_);
  return true;
}

bool Transfer::answerServerTrust(std::vector<CertificatePtr> chain) {
  trustAsked_ = true;
  trustAnswerer_ = client_->transferTrustAnswerer();
  const URL& url = *request_->url();
  ServerTrustPtr trust = ServerTrust::create(std::move(chain), {TrustPolicy::ssl(url.host())});
  if (!trust) {
    trustErrorCode_ = kURLErrorSecureConnectionFailed;
    return false;
  }
  AuthenticationChallenge challenge;
  challenge.protectionSpace.host = url.host();
  challenge.protectionSpace.port = url.effectivePort();
  challenge.protectionSpace.protocol = url.scheme();
  challenge.protectionSpace.authenticationMethod = kAuthenticationMethodServerTrust;
  challenge.protectionSpace.serverTrust = trust;
  auto client = client_;
  ChallengeAnswer answer = client->transferNeedsChallengeAnswer(challenge);
  if (done_) return false;
  switch (answer.disposition) {
    case ChallengeDisposition::UseCredential:
      if (answer.credential && answer.credential->trust == trust) return true;
      // A credential for some other trust accepts nothing.
      trustErrorCode_ = kURLErrorServerCertificateUntrusted;
      return false;
    case ChallengeDisposition::CancelAuthenticationChallenge:
      trustErrorCode_ = kURLErrorUserCancelledAuthentication;
      return false;
    case ChallengeDisposition::PerformDefaultHandling:
    case ChallengeDisposition::RejectProtectionSpace:
      break;
  }
  trust->setPolicies({TrustPolicy::ssl(url.host())});
  if (evaluateTrust(*trust)) return true;
  trustErrorCode_ = kURLErrorServerCertificateUntrusted;
  return false;
}

// Asks the client about a held 401; true when the load goes on (sent again
// with credentials, or ended by a cancel).
bool Transfer::answerBasicChallenge() {
  const URL& url = *request_->url();
  AuthenticationChallenge challenge;
  challenge.protectionSpace.host = url.host();
  challenge.protectionSpace.port = url.effectivePort();
  challenge.protectionSpace.protocol = url.scheme();
  challenge.protectionSpace.authenticationMethod = kAuthenticationMethodHTTPBasic;
  std::string header = authResponse_->valueForHTTPHeaderField("WWW-Authenticate").value_or("");
  auto realmAt = header.find("realm=");
  if (realmAt != std::string::npos) {
    std::string realm = header.substr(realmAt + 6);
    if (!realm.empty() && realm.front() == '"') realm = realm.substr(1, realm.find('"', 1) - 1);
    challenge.protectionSpace.realm = realm;
  }
  challenge.previousFailureCount = authFailures_;
  auto client = client_;
  ChallengeAnswer answer = client->transferNeedsChallengeAnswer(challenge);
  if (done_) return true;
  if (answer.disposition == ChallengeDisposition::CancelAuthenticationChallenge) {
    finish(makeURLError(kURLErrorUserCancelledAuthentication, &url));
    return true;
  }
  bool useStorage = client->transferShouldUseCredentialStorage();
  credentialToKeep_.reset();
  std::optional<URLCredential> credential;
  if (answer.disposition == ChallengeDisposition::UseCredential && answer.credential && answer.credential->user) {
    credential = answer.credential;
    if (useStorage && credential->persistence != URLCredentialPersistence::None) {
      credentialToKeep_.emplace(*credential, challenge.protectionSpace);
    }
  } else if (answer.disposition == ChallengeDisposition::PerformDefaultHandling && useStorage &&
             !storedCredentialTried_) {
    // Default handling tries the space's stored credential, once per load.
    credential = URLCredentialStorage::shared().defaultCredentialForProtectionSpace(challenge.protectionSpace);
    if (credential) storedCredentialTried_ = true;
  }
  if (credential) {
    answer.credential = std::move(credential);
    std::string plain = *answer.credential->user + ":" + answer.credential->password;
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');  // EVP_EncodeBlock adds a NUL
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                            reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    encoded.resize(static_cast<std::size_t>(n));
    URLRequest retry = *request_;
    retry.setValue("Basic " + encoded, "Authorization");
    ++authFailures_;
    restartWith(std::move(retry));
    return true;
  }
  // Go on without a credential: the 401 is the answer.
  URLResponse response = *authResponse_;
  std::string body = std::move(authBody_);
  authResponse_.reset();
  responseDelivered_ = true;
  client->transferDidReceiveResponse(response);
  if (!done_ && !body.empty()) client->transferDidReceiveData(body);
  if (!done_) finish(nullptr);
  return true;
}

void Transfer::restartWith(URLRequest request) {
  restart(std::make_shared<const URLRequest>(std::move(request)), false);
}

void Transfer::restart(std::shared_ptr<const URLRequest> request, bool freshConnection) {
  releaseEasy();
  headerList_.reset();
  request_ = std::move(request);
  freshConnection_ = freshConnection;
  status_ = 0;
  inHeaderBlock_ = true;
  responseHeaders_ = HeaderFields();
  authResponse_.reset();
  authBody_.clear();
  sent_ = 0;
  trustAsked_ = false;
  requestAttempts_ = 0;
  std::string failure;
  if (!setUpEasy(failure)) {
    finish(makeURLError(kURLErrorBadURL, &*request_->url(), failure));
    return;
  }
  touch();
  Loader::forCurrentThread(loop_).add(shared_from_this());
}

bool Transfer::refusesResend() {
  if (resendRefused_) return true;
  if (requestAttempts_ == 0 || isIdempotent(request_->httpMethod())) return false;
  // What curl has written of this load's request so far (it counts every
  // byte the socket took, a partial write included): none means the dead
  // connection carried nothing, and another may take the request.
  long written = 0;
  curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_REQUEST_SIZE, &written);
  if (written == 0) return false;
  resendRefused_ = true;
  return true;
}

ErrorPtr Transfer::errorForCurl(int code) {
  const URL* url = &*request_->url();
  std::string detail = errorText_[0] ? errorText_.data() : curl_easy_strerror(static_cast<CURLcode>(code));
  if (trustErrorCode_ != 0) return makeURLError(trustErrorCode_, url, detail);
  if (resendRefused_) {
    return makeURLError(kURLErrorNetworkConnectionLost, url,
                        "the connection died after the " + request_->httpMethod() +
                            " request went out; not sent again (" + detail + ")");
  }
  if (headerTooLarge_) {
    return makeURLError(kURLErrorDataLengthExceedsMaximum, url, detail,
                        "the reply's header fields exceed " + std::to_string(headerBlockLimit_) + " bytes");
  }
  // curl refuses a header line over 100 KiB (as out of memory) and a block
  // over 300 KiB itself, before the fields reach us.
  if (inHeaderBlock_ && (code == CURLE_OUT_OF_MEMORY ||
                         (code == CURLE_RECV_ERROR && detail.find("Too large response headers") != std::string::npos))) {
    return makeURLError(kURLErrorDataLengthExceedsMaximum, url, detail,
                        "the reply's header fields exceed what the loader takes (" + detail + ")");
  }
  if (decodeFailed_) {
    return makeURLError(kURLErrorCannotDecodeRawData, url, detail, decoder_ ? decoder_->failure() : std::string());
  }
  if (streamFailed_) return makeURLError(kURLErrorRequestBodyStreamExhausted, url, detail);
  long osErrno = 0;
  curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_OS_ERRNO, &osErrno);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return makeURLError(kURLErrorTimedOut, url, detail);
    case CURLE_COULDNT_RESOLVE_HOST: return makeURLError(kURLErrorCannotFindHost, url, detail);
    case CURLE_COULDNT_CONNECT:
      if (osErrno == ENETUNREACH || osErrno == ENETDOWN) {
        return makeURLError(kURLErrorNotConnectedToInternet, url, detail);
      }
      return makeURLError(kURLErrorCannotConnectToHost, url, detail);
    case CURLE_URL_MALFORMAT: return makeURLError(kURLErrorBadURL, url, detail);
    case CURLE_UNSUPPORTED_PROTOCOL: return makeURLError(kURLErrorUnsupportedURL, url, detail);
    case CURLE_PEER_FAILED_VERIFICATION: return makeURLError(kURLErrorServerCertificateUntrusted, url, detail);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_USE_SSL_FAILED:
      return makeURLError(kURLErrorSecureConnectionFailed, url, detail);
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return makeURLError(kURLErrorNetworkConnectionLost, url, detail);
    case CURLE_WEIRD_SERVER_REPLY:
      return makeURLError(kURLErrorBadServerResponse, url, detail);
    default: return makeURLError(kURLErrorUnknown, url, detail);
  }
}

}  // namespace pf::net::internal
