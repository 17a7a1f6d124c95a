/*
 * Carries one request package to the server and its outcome to the delegate. initWithUrl sets up
 * the codec and key, startAsync encodes and posts the body, and handleReply checks and decodes
 * what comes back before doSuccessOperation or doFailOperation tells the delegate. The mutex
 * guards the delegate, address, kept body and transport object, and is not held while the delegate
 * or the transport's start is called; the simple flags are atomics. reqDataPkg_ has no lock
 * because it is set only in initWithUrl, before the request is handed out.
 */
#include "Zod/protocol/ZodNetRequest.h"

#include <chrono>
#include <cmath>
#include <mutex>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodErrorPopulator.h"
#include "Zod/ZodInfo.h"
#include "Zod/ZodModelBase.h"
#include "Zod/protocol/internal/ZodHttpRequest.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/internal/ZodReqDataPackage.h"
#include "Zod/protocol/ZodRequestPackage.h"
#include "Zod/protocol/ZodResponsePackage.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLRequest.h"
#include "Zod/ZodRuntime.h"

namespace zod {

namespace {

// Where request bodies get their key from, the runtime's.
struct RequestKeySource {
  pf::Mutex mutex;
  std::function<std::optional<std::string>()> source PF_GUARDED_BY(mutex);
};

std::shared_ptr<RequestKeySource> keySource() { return ZodRuntime::current().shared<RequestKeySource>(); }

std::optional<std::string> strategyRequestKey() {
  std::function<std::optional<std::string>()> source;
  {
    // The function is copied under the lock and called after its release, so a source may take
    // locks of its own, or even call setRequestKeySource, without deadlock.
    auto slot = keySource();
    pf::MutexLock lock(slot->mutex);
    source = slot->source;
  }
  return source ? source() : std::nullopt;
}

pf::ErrorPtr makeError(std::int64_t code, const std::string& text) {
  pf::ErrorPtr error;
  ZodErrorPopulator::populateError(&error, code, text);
  return error;
}

// The server's clock minus ours, in milliseconds. The server's word is
// outside input: a difference past +-2^62 ms (some 146 million years) is no
// clock, and is held there so that it converts, and so that adding it to a
// real time (as launch and crash records do) stays in range.
std::int64_t serverTimeDelta(std::int64_t serverTimeMs, double nowSeconds) {
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  // Positive when the server is ahead: a server time of 1700000005000 ms against a local
  // 1700000000.0 s gives 5000. The limits below matter for the final cast, since converting a
  // double outside the int64 range is undefined.
  double delta = static_cast<double>(serverTimeMs) - nowSeconds * 1000.0;
  if (delta > kLimit) delta = kLimit;
  if (delta < -kLimit) delta = -kLimit;
  return static_cast<std::int64_t>(delta);
}

}  // namespace

// Requests made earlier keep the key they have, since initWithUrl asks the source once, at
// creation.
void ZodNetRequest::setRequestKeySource(std::function<std::optional<std::string>()> source) {
  auto slot = keySource();
  pf::MutexLock lock(slot->mutex);
  slot->source = std::move(source);
}

// Public so that make_shared can reach it, while the private Tag steers callers to initWithUrl.
// The request must be owned by a shared_ptr, or weak_from_this in startAsync yields nothing and
// replies are lost.
ZodNetRequest::ZodNetRequest(Tag) {}
ZodNetRequest::~ZodNetRequest() = default;

std::shared_ptr<ZodNetRequest> ZodNetRequest::initWithUrl(const std::optional<std::string>& url,
                                                          std::shared_ptr<ZodRequestPackage> reqPkg,
                                                          std::shared_ptr<ZodNetRequestDelegate> delegate) {
  auto request = std::make_shared<ZodNetRequest>(Tag{});
  request->setServerUrl(url ? url : std::optional<std::string>(ZodLocalStrategy::httpsSyncUrl()));
  request->reqDataPkg_ = std::make_shared<ZodReqDataPackage>();
  request->reqDataPkg_->setRequestPackage(std::move(reqPkg));
  // With no source, or no key from it, setEncKey is not called and the codec stays with its
  // configured key.
  if (auto key = strategyRequestKey()) request->reqDataPkg_->setEncKey(*key);
  request->setDelegate(std::move(delegate));
  return request;
}

std::shared_ptr<ZodNetRequestDelegate> ZodNetRequest::delegate() const {
  pf::MutexLock lock(mutex_);
  return delegate_;
}

void ZodNetRequest::setDelegate(std::shared_ptr<ZodNetRequestDelegate> delegate) {
  pf::MutexLock lock(mutex_);
  delegate_ = std::move(delegate);
}

std::optional<std::string> ZodNetRequest::serverUrl() const {
  pf::MutexLock lock(mutex_);
  return serverUrl_;
}

void ZodNetRequest::setServerUrl(std::optional<std::string> url) {
  pf::MutexLock lock(mutex_);
  serverUrl_ = std::move(url);
}

ZodData ZodNetRequest::retryPostData() const {
  pf::MutexLock lock(mutex_);
  return retryPostData_;
}

std::shared_ptr<ZodHttpRequest> ZodNetRequest::httpRequest() const {
  pf::MutexLock lock(mutex_);
  return httpRequest_;
}

std::shared_ptr<ZodRequestPackage> ZodNetRequest::requestPackage() const {
  return reqDataPkg_ ? reqDataPkg_->requestPackage() : nullptr;
}

void ZodNetRequest::startAsync() {
  // Raised before the checks; the early returns below go through doFailOperation, which lowers it
  // again. Those failures reach the delegate on the caller's thread, before startAsync returns.
  uploadingCrash_.store(true);
  const auto info = ZodInfo::sharedInfo();
  if (checkNetStatus() && !info->isNetworkReachable()) {
    return doFailOperation(makeError(kErrorNotSendable, "error request network not avalibale"));
  }
  const std::optional<std::string> url = serverUrl();
  if (!url) return doFailOperation(makeError(kErrorNotSendable, "error request url is nil"));
  // The address must also be one the URL loading can take.
  const std::optional<pf::URL> parsed = pf::URL::parse(*url);
  if (!parsed) return doFailOperation(makeError(kErrorNotSendable, "error request url is nil"));

  ZodData body = reqDataPkg_->createReqData(nullptr);
  if (!body) return doFailOperation(makeError(kErrorNotSendable, "error create data is nil"));

  // Recorded at send time and stamped on the reply by doSuccessOperation. With checkNetStatus off,
  // an unreachable network is noted as kNetworkNone but the send is still tried.
  std::uint64_t network = kNetworkNone;
  if (info->isNetworkReachable()) network = info->isWIFIAvailable() ? kNetworkWiFi : kNetworkOther;
  networkType_.store(network);

  pf::net::URLRequest request(*parsed, pf::net::CachePolicy::ReloadIgnoringLocalCacheData,
                              std::chrono::duration<double>(kTimeoutSeconds));
  if (ZodHttpRequest::isSecureAddress(*url)) request.setValue("1", "tls");
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  if (auto v = model.appId()) request.setValue(*v, "pid");
  if (auto v = model.appVersion()) request.setValue(*v, "pver");
  if (auto v = model.bundleId()) request.setValue(*v, "bid");
  request.setHTTPMethod("POST");
  request.setHTTPBody(std::string(body->begin(), body->end()));

  // This object holds the transport in httpRequest_ and the transport is given the callback, so a
  // strong capture could form a cycle that keeps both alive.
  std::weak_ptr<ZodNetRequest> weak = weak_from_this();
  auto http = ZodHttpRequest::initWithUrlRequest(
      std::move(request), [weak](const ZodData& data, const std::optional<pf::net::URLResponse>& response,
                                 const pf::ErrorPtr& error) {
        if (auto self = weak.lock()) self->handleReply(data, response, error);
      });
  {
    // Stored before start(), so the getters already answer when the reply arrives. start() is
    // called outside the lock because the outcome paths take mutex_ themselves.
    pf::MutexLock lock(mutex_);
    retryPostData_ = body;
    httpRequest_ = http;
  }
  http->start();
}

void ZodNetRequest::handleReply(const ZodData& data, const std::optional<pf::net::URLResponse>& response,
                                const pf::ErrorPtr& error) {
  uploadingCrash_.store(false);
  if (error) return doFailOperation(error);
  // Null data counts as 0 bytes, so it is turned down by the 4-byte check at the latest and does
  // not reach the codec.
  const std::int64_t received = data ? static_cast<std::int64_t>(data->size()) : 0;
  if (response && response->isHTTP()) {
    const int status = response->statusCode();
    const std::int64_t expected = response->expectedContentLength();
    // Catches cut-off replies: status 200 with 120 bytes declared and 100 received fails with
    // error 292.
    if (status != 200 || expected != received) {
      return doFailOperation(makeError(
          kErrorInvalidResponse, "\nResponse data invalid ! \nstatus code : " + std::to_string(status) +
                                     " \nexpectedContentLength : " + std::to_string(expected) +
                                     " \nresponseData length : " + std::to_string(received)));
    }
  }
  // Also covers replies that skipped the HTTP block, and short ones that passed it, such as 3
  // bytes declared and 3 received.
  if (received < 4) {
    return doFailOperation(makeError(kErrorInvalidResponse,
                                     "\nResponse data invalid ! \nresponseData length : " + std::to_string(received)));
  }
  pf::ErrorPtr decodeError;
  auto reply = reqDataPkg_->createRspData(data, &decodeError);
  // A reply that comes with an error counts as failed. Without one, the delegate gets a null
  // error.
  if (!reply || decodeError) return doFailOperation(decodeError);
  doSuccessOperation(reply);
}

void ZodNetRequest::doSuccessOperation(const std::shared_ptr<ZodResponsePackage>& response) {
  uploadingCrash_.store(false);
  if (response) {
    response->setNetworkType(networkType());
    ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
    // An empty address or a zero server time means the reply has none to offer, and the model
    // keeps its earlier value.
    if (!response->gateWayIp().empty()) model.setGatewayIP(response->gateWayIp());
    if (const std::int64_t serverTime = response->serverTime(); serverTime != 0) {
      model.setServerTimeDelta(serverTimeDelta(serverTime, pf::Clock::now()));
    }
  }
  if (auto d = delegate()) d->finishWithResponse(response, requestPackage());
}

void ZodNetRequest::doFailOperation(const pf::ErrorPtr& error) {
  uploadingCrash_.store(false);
  consoleLog(kConsoleWarn, "<WARN> Ruzar: ******Http request failed with error %s",
             error ? error->localizedDescription().c_str() : "(null)");
  std::shared_ptr<ZodNetRequestDelegate> d;
  {
    pf::MutexLock lock(mutex_);
    // Copied so that the callback runs unlocked and may call back into this request. The delegate
    // is cleared only after it returns, so one set from inside failWithResponse is cleared too; a
    // retry has to set it afterwards.
    d = delegate_;
  }
  if (d) d->failWithResponse(error, requestPackage());
  setDelegate(nullptr);
}

}  // namespace zod
