// HUEAPIClient — the one HTTP client of the authorisation SDK, on the HTTP
// library's operation manager. Every service call goes through
// requestJsonDataWithPath: the parameters are signed (signatureHelper), the
// two signature headers go on that request only, a spinner shows over the
// application's window while signed requests run, and a JSON reply whose
// "status" is not 0 comes back with the service error (Common::handleResponse).
//
// The base URL is the service URL of HUEGlobalConf when the shared client is
// first asked for; later changes do not reach it. TLS is verified (chain and
// host name) by the library's default policy.
//
// Call from any thread. Every completion runs once, on the main queue; a call
// that cannot be sent (empty path, unknown method type, no app id or key)
// completes with (nil, error) and sends nothing. Diagnostics go to the system
// log with every value but "status" and "message" hidden.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/HTHTTPRequestOperationManager.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Image.h"
#include "platform/uikit/ActivityIndicatorView.h"

namespace auth {

// Errors of calls that were never sent.
inline constexpr const char* kHUEClientErrorDomain = "HUEClientErrorDomain";
enum HUEClientErrorCode : std::int64_t {
  kHUEClientErrorEmptyPath = 1,
  kHUEClientErrorMethodType = 2,
  kHUEClientErrorNoSignature = 3,
  kHUEClientErrorAbsentValue = 4,   // a form value the call needs is absent
  kHUEClientErrorNotConfigured = 5, // start-up has not supplied the call's URL
};

class HUEAPIClient : public http::HTHTTPRequestOperationManager {
 public:
  using Block = std::function<void(pf::Value reply, pf::ErrorPtr error)>;
  // JPEG bytes of an image at a quality 0..1 (empty on failure).
  using JPEGEncoder = std::function<pf::Data(const pf::Image& image, double quality)>;

  // The upload's file part.
  struct FileDescription {
    pf::ImagePtr image;    // "image"
    std::string name;      // "name": the form field
    std::string fileName;  // "fileName"
  };

  // The current runtime's client, made on first use.
  static std::shared_ptr<HUEAPIClient> sharedJsonClient();
  // A client on `baseURL`: JSON replies of the types "application/json",
  // "text/plain", "text/javascript", "text/json"; "Accept: application/json".
  static std::shared_ptr<HUEAPIClient> initWithBaseURL(std::optional<pf::URL> baseURL);
  HUEAPIClient(Tag tag, std::optional<pf::URL> baseURL);

  // Method type 0 GET, 1 POST, 2 PUT, 3 DELETE. `path` is relative to the
  // base URL or absolute. The block gets (reply, nil) for status 0 or no
  // status, (reply, service error) for another status, (nil, library error)
  // for a transport, HTTP status, content-type or JSON failure.
  void requestJsonDataWithPath(const std::string& path, const pf::Value& params, std::int32_t methodType,
                               Block block);
  // A multipart POST (method type 1 only) of one JPEG, unsigned, no spinner.
  // The image is encoded at quality 1.0, and again at 1024000 / first size
  // when the first encoding is over 1000 KiB. (reply, nil) or (nil, error).
  void requestJsonDataWithPath(const std::string& path, const std::optional<FileDescription>& file,
                               const pf::Value& params, std::int32_t methodType, Block block);
  // Posts `params` to the report path of `type`, unsigned; the outcome is
  // only logged.
  void reportIllegalContentWithType(std::int64_t type, const pf::Value& params);
  static std::string reportPathForType(std::int64_t type);

  // A new spinner over the delegate's window (main thread).
  void addWithActivity();
  // The latest spinner (main thread).
  std::shared_ptr<pf::ActivityIndicatorView> activity() const { return activity_; }
  void setActivity(std::shared_ptr<pf::ActivityIndicatorView> view) { activity_ = std::move(view); }

  // Archives the shared cookie storage's cookies into the user defaults
  // ("sessionCookies").
  static void saveCookieData();
  // Deletes the cookies stored for the base URL (when it makes a URL), then
  // always removes "sessionCookies".
  static void removeCookieData();

  // Replaces the JPEG encoder of uploads (tests); null restores pf_graphics.
  void setJPEGEncoder(JPEGEncoder encoder) PF_EXCLUDES(mutex_);

  const char* className() const override { return "HUEAPIClient"; }

 private:
  // Builds and queues one request; the request carries `headers` besides the
  // serialiser's defaults.
  void send(const std::string& method, const std::string& path, const pf::Value& params,
            const pf::Value& headers, Success success, Failure failure) PF_EXCLUDES(mutex_);
  void signedRequestStarted();  // main thread
  void signedRequestEnded();    // main thread

  pf::Mutex mutex_;  // the request serialiser is used by one thread at a time
  JPEGEncoder jpegEncoder_ PF_GUARDED_BY(mutex_);
  // Main-thread state: the spinner and the signed requests still running.
  std::shared_ptr<pf::ActivityIndicatorView> activity_;
  int signedInFlight_ = 0;
};

}  // namespace auth
