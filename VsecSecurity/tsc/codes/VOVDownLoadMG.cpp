/*
 * Loads one URL from the service's own https origin into memory and writes it to a file once the
 * body is complete. startDownLoad drops any earlier connection, fixes the size cap, checks the URL
 * and starts a connection, whose events return through a weak forwarder. The handlers for
 * response, data and end ignore events from a connection that is not the current one, and each
 * ending clears connection_ before it posts the completion. setServiceOrigin has to come first,
 * because an empty origin admits no URL.
 */
#include "VsecSecurity/tsc/codes/VOVDownLoadMG.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "VsecSecurity/net/PGSSDCLocalization.h"
#include "platform/foundation/ErrorObject.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/URL.h"

namespace vsec {

namespace {

// The connection holds its delegate until the load ends; this one lets go of
// the downloader as soon as its owner does.
class Forwarder : public pf::net::URLConnectionDelegate {
 public:
  explicit Forwarder(std::weak_ptr<VOVDownLoadMG> target) : target_(std::move(target)) {}

  std::optional<pf::net::URLRequest> willSendRequest(pf::net::URLConnection& c, const pf::net::URLRequest& proposed,
                                                     const pf::net::URLResponse& redirect) override {
    if (auto t = target_.lock()) return t->willSendRequest(c, proposed, redirect);
    // With the downloader gone the redirect is refused, the same answer it gives while alive.
    return std::nullopt;
  }
  void didReceiveResponse(pf::net::URLConnection& c, const pf::net::URLResponse& r) override {
    if (auto t = target_.lock()) t->didReceiveResponse(c, r);
  }
  void didReceiveData(pf::net::URLConnection& c, std::string_view data) override {
    if (auto t = target_.lock()) t->didReceiveData(c, data);
  }
  void didFinishLoading(pf::net::URLConnection& c) override {
    if (auto t = target_.lock()) t->didFinishLoading(c);
  }
  void didFailWithError(pf::net::URLConnection& c, const pf::ErrorPtr& e) override {
    if (auto t = target_.lock()) t->didFailWithError(c, e);
  }

 private:
  std::weak_ptr<VOVDownLoadMG> target_;
};

std::string lower(std::string s) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// "https://host:port" of a URL text; nothing when it has no https origin.
std::optional<std::string> httpsOrigin(const std::string& text) {
  std::optional<pf::URL> url = pf::URL::parse(text);
  if (!url || lower(url->scheme()) != "https" || url->host().empty()) return std::nullopt;
  // A user or password in the URL would be sent to whoever answers.
  if (!url->user().empty() || url->password()) return std::nullopt;
  // The host is lowered and the effective port written out, so two texts of one origin that differ
  // only in letter case or in a default port left off compare equal.
  return "https://" + lower(url->host()) + ":" + std::to_string(url->effectivePort());
}

pf::ErrorPtr downloadError(const char* key) {
  return pf::Error::withMessage("", 1, PGSSDCLocalization::localizationString(key));
}

}  // namespace

// Tag is private, so outside code has to come through here, while make_shared can still reach the
// public constructor. Shared ownership is needed because startDownLoad hands weak_from_this() to
// the forwarder.
std::shared_ptr<VOVDownLoadMG> VOVDownLoadMG::create() { return std::make_shared<VOVDownLoadMG>(Tag{}); }

VOVDownLoadMG::VOVDownLoadMG(Tag) {}

VOVDownLoadMG::~VOVDownLoadMG() {
  if (connection_) connection_->cancel();
}

std::uint64_t VOVDownLoadMG::maxBytes() {
  pf::Value v = pf::Settings::value(kVsecAlgorithmDownloadMaxBytesSetting);
  if (v.isInteger() && v.integerValue() > 0) return static_cast<std::uint64_t>(v.integerValue());
  if (v.isString()) {
    const std::string& s = v.string();
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole text must be one positive number: "4096" is taken, while "4096k" stops before the
    // end, "-1" does not parse as unsigned, and a number too large for 64 bits sets ec. These fall
    // through to the default.
    if (ec == std::errc() && end == s.data() + s.size() && n > 0) return n;
  }
  return kVsecAlgorithmDownloadDefaultMaxBytes;
}

void VOVDownLoadMG::setServiceOrigin(const std::string& hostURL) {
  // A host URL without a usable https origin stores an empty string, which makes allowedURL refuse
  // everything.
  serviceOrigin_ = httpsOrigin(hostURL).value_or(std::string());
}

bool VOVDownLoadMG::allowedURL(const std::string& url) const {
  std::optional<std::string> origin = httpsOrigin(url);
  return origin && !serviceOrigin_.empty() && *origin == serviceOrigin_;
}

void VOVDownLoadMG::startDownLoad(const std::string& url, const std::string& dstPath) {
  if (connection_) {
    connection_->cancel();
    connection_.reset();
  }
  downloadURL_ = url;
  downloadDstPath_ = dstPath;
  connectionData_.clear();
  // Read once per download, so a setting changed midway does not alter the limit for a body
  // already arriving.
  cap_ = maxBytes();

  pf::net::URLRequest request = pf::net::URLRequest::withString(url);
  if (!request.url() || !request.url()->isAbsolute() || request.url()->host().empty()) {
    postCompletion(downloadError("downloadError"));
    return;
  }
  if (!allowedURL(url)) {
    postCompletion(downloadError("downFailed"));
    return;
  }
  // Stored before start(), so that an event delivered during the start already passes isCurrent.
  connection_ = pf::net::URLConnection::create(std::move(request), std::make_shared<Forwarder>(weak_from_this()));
  connection_->start();
}

std::optional<pf::net::URLRequest> VOVDownLoadMG::willSendRequest(pf::net::URLConnection&,
                                                                  const pf::net::URLRequest&,
                                                                  const pf::net::URLResponse&) {
  // Not followed: the redirect itself arrives as the response, and fails
  // there for not being 200.
  return std::nullopt;
}

void VOVDownLoadMG::didReceiveResponse(pf::net::URLConnection& connection, const pf::net::URLResponse& response) {
  if (!isCurrent(connection)) return;
  connectionData_.clear();
  std::int64_t expected = response.expectedContentLength();
  // The unknown-length marker is set apart before the cast to unsigned. Such a body passes here
  // and is limited by the running count in didReceiveData.
  if (response.statusCode() != 200 ||
      (expected != pf::net::URLResponse::kUnknownLength && static_cast<std::uint64_t>(expected) > cap_)) {
    abandon();
  }
}

void VOVDownLoadMG::didReceiveData(pf::net::URLConnection& connection, std::string_view data) {
  if (!isCurrent(connection)) return;
  // Tested before appending, so the buffer never grows past the cap. With a cap of 10 and 8 bytes
  // held, a chunk of 2 is taken and a chunk of 3 ends the download.
  if (connectionData_.size() + data.size() > cap_) {
    abandon();
    return;
  }
  connectionData_.append(data);
}

void VOVDownLoadMG::didFinishLoading(pf::net::URLConnection& connection) {
  if (!isCurrent(connection)) return;
  // Cleared before the completion is posted, so an observer that starts the next download from the
  // notification does not have its new connection dropped afterwards.
  connection_.reset();
  pf::Data bytes(connectionData_.begin(), connectionData_.end());
  connectionData_.clear();
  if (!pf::FileManager::writeFileAtomically(downloadDstPath_, bytes, 0600)) {
    postCompletion(downloadError("downFailed"));
    return;
  }
  postCompletion(nullptr);
}

void VOVDownLoadMG::didFailWithError(pf::net::URLConnection& connection, const pf::ErrorPtr&) {
  if (!isCurrent(connection)) return;
  connection_.reset();
  connectionData_.clear();
  postCompletion(downloadError("downFailed"));
}

// Posting comes last, once the connection and buffer are cleared. Later events of the cancelled
// connection then fail isCurrent and cannot post a second completion.
void VOVDownLoadMG::abandon() {
  if (connection_) {
    connection_->cancel();
    connection_.reset();
  }
  connectionData_.clear();
  postCompletion(downloadError("downFailed"));
}

void VOVDownLoadMG::postCompletion(const pf::ErrorPtr& error) {
  // No sender is given, so observers recognise their download by the URL in this dictionary, and
  // success by the missing error key.
  pf::Value info = pf::Value::dictionary({{kPGSSDKNotificationKeyDownloadURL, pf::Value(downloadURL_)}});
  if (error) info.set(kPGSSDKNotificationKeyError, pf::errorValue(error));
  pf::NotificationCenter::defaultCenter().post(kPGSSDKDownLoadCompletionNotification, nullptr, info);
}

}  // namespace vsec
