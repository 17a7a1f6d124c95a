// ZodNetRequest — one send of a request package to the collection server:
// the package is encoded by the codec (ZodReqDataPackage), posted with the
// SDK's identifying headers ("tls" for an https address, "pid", "pver",
// "bid"), the reply is checked (status 200, declared length equal to the
// bytes received, at least 4 bytes) and decoded, the gateway address and the
// server clock offset it carries go to the environment record, and the
// delegate hears the outcome. After a failure the delegate is cleared; after
// a success it stays.
//
// Errors ("RuzarErrorDomain"): 15 not sendable (no network while
// checkNetStatus is set, no address, no body), 292 a reply that breaks the
// rules above; the codec's own errors and the transport's pass unchanged.
//
// startAsync runs on the caller's thread and returns at once; the outcome
// comes on the URL session's callback queue. The owner keeps the request
// alive during the send: the transport refers to it weakly, so a request let
// go of early never reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Zod/ZodTypes.h"
#include "Zod/protocol/ZodNetRequestDelegate.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/net/URLResponse.h"

namespace zod {

class ZodHttpRequest;
class ZodReqDataPackage;
class ZodRequestPackage;
class ZodResponsePackage;

class ZodNetRequest : public std::enable_shared_from_this<ZodNetRequest> {
 public:
  static constexpr std::int64_t kErrorNotSendable = 15;
  static constexpr std::int64_t kErrorInvalidResponse = 292;
  // networkType values.
  static constexpr std::uint64_t kNetworkWiFi = 0;
  static constexpr std::uint64_t kNetworkOther = 1;
  static constexpr std::uint64_t kNetworkNone = ~std::uint64_t{0};
  static constexpr double kTimeoutSeconds = 60.0;

  // Prepares a send of `reqPkg` to `url` (the built-in HTTPS sync endpoint
  // when none is given); nothing goes out yet. The codec takes the request
  // key of the strategy in force when there is one (setRequestKeySource).
  static std::shared_ptr<ZodNetRequest> initWithUrl(const std::optional<std::string>& url,
                                                    std::shared_ptr<ZodRequestPackage> reqPkg,
                                                    std::shared_ptr<ZodNetRequestDelegate> delegate);

  // The request key of the server strategy in force, as the crash module
  // (which sits above this library) answers it; nothing keeps the codec's
  // configured key. Unset until the module installs itself.
  static void setRequestKeySource(std::function<std::optional<std::string>()> source);

  // Encodes and sends; returns at once.
  void startAsync();
  // The transport's completion: checks the reply (status 200, declared
  // length equal to the bytes received, at least 4 bytes), decodes it and
  // takes one of the two outcome paths. Public so that hostile replies can
  // be put through it without a network (fuzzing).
  void handleReply(const ZodData& data, const std::optional<pf::net::URLResponse>& response,
                   const pf::ErrorPtr& error);
  // The two outcome paths.
  void doSuccessOperation(const std::shared_ptr<ZodResponsePackage>& response);
  void doFailOperation(const pf::ErrorPtr& error);

  std::shared_ptr<ZodNetRequestDelegate> delegate() const PF_EXCLUDES(mutex_);
  void setDelegate(std::shared_ptr<ZodNetRequestDelegate> delegate) PF_EXCLUDES(mutex_);
  std::int32_t priority() const { return priority_.load(); }
  void setPriority(std::int32_t v) { priority_.store(v); }
  std::optional<std::string> serverUrl() const PF_EXCLUDES(mutex_);
  void setServerUrl(std::optional<std::string> url) PF_EXCLUDES(mutex_);
  ZodData retryPostData() const PF_EXCLUDES(mutex_);
  const std::shared_ptr<ZodReqDataPackage>& reqDataPkg() const { return reqDataPkg_; }
  bool checkNetStatus() const { return checkNetStatus_.load(); }
  void setCheckNetStatus(bool v) { checkNetStatus_.store(v); }
  std::uint64_t networkType() const { return networkType_.load(); }
  bool uploadingCrash() const { return uploadingCrash_.load(); }
  std::shared_ptr<ZodHttpRequest> httpRequest() const PF_EXCLUDES(mutex_);

 private:
  struct Tag {};

 public:
  explicit ZodNetRequest(Tag);
  ~ZodNetRequest();
  ZodNetRequest(const ZodNetRequest&) = delete;
  ZodNetRequest& operator=(const ZodNetRequest&) = delete;

 private:
  std::shared_ptr<ZodRequestPackage> requestPackage() const;

  mutable pf::Mutex mutex_;
  std::shared_ptr<ZodNetRequestDelegate> delegate_ PF_GUARDED_BY(mutex_);
  std::optional<std::string> serverUrl_ PF_GUARDED_BY(mutex_);
  ZodData retryPostData_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<ZodHttpRequest> httpRequest_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<ZodReqDataPackage> reqDataPkg_;
  std::atomic<std::int32_t> priority_{0};
  std::atomic<bool> checkNetStatus_{false};
  std::atomic<std::uint64_t> networkType_{0};
  std::atomic<bool> uploadingCrash_{false};
};

}  // namespace zod
