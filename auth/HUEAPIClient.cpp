/*
 * Builds, signs and queues the authorisation service's HTTP requests and turns their outcomes into
 * block calls. A signed call checks its arguments, gets signature headers for the parameters,
 * schedules the spinner and goes through send(); its completion takes the spinner count down again
 * before the block runs. Uploads use the library's multipart POST directly, and reports use send()
 * without headers. The mutex covers the request serialiser and the JPEG encoder, while the spinner
 * and its count belong to the main thread.
 */
#include "auth/HUEAPIClient.h"

#include "auth/HUEGlobalConf.h"
#include "auth/HUERuntime.h"
#include "auth/NSObject+Common.h"
#include "auth/internal/HUELogMask.h"
#include "auth/signatureHelper.h"
#include "http/HTJSONResponseSerializer.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"

namespace auth {
namespace {

using internal::logLine;
using internal::maskedDescription;

const char* methodForType(std::int32_t type) {
  switch (type) {
    case 0: return "GET";
    case 1: return "POST";
    case 2: return "PUT";
    case 3: return "DELETE";
    // Null marks an unknown type; both request calls refuse such a type before anything is queued.
    default: return nullptr;
  }
}

// The platform's legacy URL escaping: what may not stand in a URL is
// escaped, "/", ":", "?", "&", "=" and the other legal characters stay.
std::string escapedPath(const std::string& path) { return pf::url::addPercentEscapes(path, "", ""); }

std::string requestText(const std::string& path, const pf::Value& params) {
  return "\n===========request===========\n" + path + ":\n" + maskedDescription(params);
}

std::string responseText(const std::string& path, const std::string& what) {
  return "\n===========response===========\n" + path + ":\n" + what;
}

void failAtOnce(const HUEAPIClient::Block& block, std::int64_t code, const std::string& message) {
  pf::ErrorPtr error = pf::Error::withMessage(kHUEClientErrorDomain, code, message);
  // Posted rather than called directly, so the caller's block does not run before the failing call
  // has returned, even on the main thread.
  pf::dispatch::async(pf::dispatch::mainQueue(), [block, error] {
    if (block) block(pf::Value(), error);
  });
}

pf::Data encodeWithPlatform(const pf::Image& image, double quality) { return image.jpegData(quality); }

}  // namespace

std::shared_ptr<HUEAPIClient> HUEAPIClient::sharedJsonClient() {
  return HUERuntime::current().jsonClient();
}

std::shared_ptr<HUEAPIClient> HUEAPIClient::initWithBaseURL(std::optional<pf::URL> baseURL) {
  return std::make_shared<HUEAPIClient>(Tag{}, std::move(baseURL));
}

HUEAPIClient::HUEAPIClient(Tag tag, std::optional<pf::URL> baseURL)
    : HTHTTPRequestOperationManager(tag, std::move(baseURL)) {
  // These settings are made without the lock, since no other thread can hold the client while it
  // is being constructed.
  auto json = http::HTJSONResponseSerializer::serializer();
  json->setAcceptableContentTypes(
      http::HTHTTPResponseSerializer::ContentTypes{"application/json", "text/plain", "text/javascript", "text/json"});
  setResponseSerializer(json);
  requestSerializer()->setValue("application/json", "Accept");
  // The security policy stays the library's verifying default: a server
  // certificate must chain to a trusted anchor and name the host.
}

void HUEAPIClient::setJPEGEncoder(JPEGEncoder encoder) {
  pf::MutexLock lock(mutex_);
  jpegEncoder_ = std::move(encoder);
}

void HUEAPIClient::send(const std::string& method, const std::string& path, const pf::Value& params,
                        const pf::Value& headers, Success success, Failure failure) {
  pf::ErrorPtr error;
  std::optional<pf::net::URLRequest> request;
  {
    // Only building the request uses the shared serialiser, so the lock ends with this block and
    // is free again before queueing.
    pf::MutexLock lock(mutex_);
    if (auto text = resolve(path)) request = requestSerializer()->requestWithMethod(method, *text, params, &error);
  }
  // The headers go on the finished request, not on the serialiser, where they would stay for later
  // requests. A nil value, as reports pass, adds none.
  if (request && headers.isDictionary()) {
    for (const std::string& name : headers.keys()) request->setValue(headers.get(name).string(), name);
  }
  queueBuilt(std::move(request), std::move(error), path, std::move(success), std::move(failure));
}

void HUEAPIClient::requestJsonDataWithPath(const std::string& path, const pf::Value& params, std::int32_t methodType,
                                           Block block) {
  // This check and the two below return before the spinner is scheduled, so a refused call leaves
  // the running count untouched.
  if (path.empty()) return failAtOnce(block, kHUEClientErrorEmptyPath, "empty path");
  const char* method = methodForType(methodType);
  if (!method) return failAtOnce(block, kHUEClientErrorMethodType, "unknown method type");
  logLine(__func__, __LINE__, requestText(path, params));
  const std::string escaped = escapedPath(path);

  // The signature headers belong to this request alone.
  const pf::Value signature = signatureHelper::dealwithSig(params);
  if (signature.isNil()) return failAtOnce(block, kHUEClientErrorNoSignature, "no app id or app key to sign with");

  // Needs a client owned by a shared pointer, as initWithBaseURL makes. The copies in the closures
  // keep it alive until the reply has been handled.
  auto self = std::static_pointer_cast<HUEAPIClient>(shared_from_this());
  // Queued before the request, so the spinner starts before any completion.
  pf::dispatch::async(pf::dispatch::mainQueue(), [self] { self->signedRequestStarted(); });
  pf::log("ssss" + description());
  const std::string methodName = method;
  Success success = [self, escaped, methodName, block](const OperationPtr& op, const http::HTResponseObject& object) {
    // Both outcomes end the request exactly once, matching the start queued above; missing one
    // would leave the spinner running.
    self->signedRequestEnded();
    const pf::Value reply = object.value();
    logLine("requestJsonDataWithPath", __LINE__,
            responseText(escaped, methodName == "POST" && op ? std::string(op->className()) + " " + maskedDescription(reply)
                                                          : maskedDescription(reply)));
    pf::ErrorPtr error = Common::handleResponse(reply);
    // The reply is passed on even with a service error, so the caller must test the error and not
    // the reply.
    if (block) block(reply, error);
  };
  Failure failure = [self, escaped, block](const OperationPtr&, const pf::ErrorPtr& error) {
    self->signedRequestEnded();
    logLine("requestJsonDataWithPath", __LINE__,
            responseText(escaped, error ? error->domain() + " " + std::to_string(error->code()) : "(null)"));
    if (block) block(pf::Value(), error);
  };
  send(methodName, escaped, params, signature, std::move(success), std::move(failure));
}

void HUEAPIClient::requestJsonDataWithPath(const std::string& path, const std::optional<FileDescription>& file,
                                           const pf::Value& params, std::int32_t methodType, Block block) {
  logLine(__func__, __LINE__, requestText(path, params));
  const std::string escaped = escapedPath(path);
  // Stays empty when there is no file or the file has no image. Without a file the form has no
  // file part; without an image it has a part with no bytes.
  pf::Data jpeg;
  if (file) {
    JPEGEncoder encode;
    {
      pf::MutexLock lock(mutex_);
      // The encoder is copied under the lock and run after it, so a slow encoding does not hold up
      // other requests.
      encode = jpegEncoder_ ? jpegEncoder_ : JPEGEncoder(encodeWithPlatform);
    }
    if (file->image) {
      jpeg = encode(*file->image, 1.0);
      if (static_cast<float>(jpeg.size()) / 1024.0f > 1000.0f) {
        // A first result of 2048000 bytes is 2000 KiB, so the image is encoded again at 1024000 /
        // 2048000 = 0.5. The quality is scaled, not the size, so the second result need not come
        // to 1000 KiB.
        jpeg = encode(*file->image, 1024000.0 / static_cast<double>(jpeg.size()));
      }
    }
  }
  if (methodType != 1) return failAtOnce(block, kHUEClientErrorMethodType, "uploads are POST only");

  http::HTHTTPRequestSerializer::ConstructingBodyBlock body;
  if (file) {
    // The bytes and names are captured by value, so the closure does not depend on the caller's
    // file description.
    body = [jpeg, name = file->name, fileName = file->fileName](http::HTMultipartFormData& form) {
      form.appendPartWithFileData(jpeg, name, fileName, "image/jpeg");
    };
  }
  Success success = [escaped, block](const OperationPtr&, const http::HTResponseObject& object) {
    const pf::Value reply = object.value();
    logLine("requestJsonDataWithPath", __LINE__, responseText(escaped, maskedDescription(reply)));
    pf::ErrorPtr error = Common::handleResponse(reply);
    if (!block) return;
    // Unlike the signed call, this one drops the reply on a service error.
    if (error) {
      block(pf::Value(), error);
    } else {
      block(reply, nullptr);
    }
  };
  Failure failure = [escaped, block](const OperationPtr&, const pf::ErrorPtr& error) {
    logLine("requestJsonDataWithPath", __LINE__,
            responseText(escaped, error ? error->domain() + " " + std::to_string(error->code()) : "(null)"));
    if (block) block(pf::Value(), error);
  };
  // POST builds its request with the shared serialiser, so it needs the same lock as send().
  pf::MutexLock lock(mutex_);
  // The manager queues the operation; it runs once.
  POST(escaped, params, body, std::move(success), std::move(failure));
}

std::string HUEAPIClient::reportPathForType(std::int64_t type) {
  switch (type) {
    case 1: return "/api/inform/topic";
    case 2: return "/api/inform/project";
    case 3: return "/api/inform/website";
    // Any type other than 1, 2 or 3 is reported as a tweet, 0 and negative numbers included.
    default: return "/api/inform/tweet";
  }
}

void HUEAPIClient::reportIllegalContentWithType(std::int64_t type, const pf::Value& params) {
  const std::string path = reportPathForType(type);
  logLine(__func__, __LINE__, requestText(path, params));
  // Captures the path alone: there is no block to call and no spinner to stop.
  Success success = [path](const OperationPtr&, const http::HTResponseObject& object) {
    logLine("reportIllegalContentWithType", __LINE__, responseText(path, maskedDescription(object.value())));
  };
  Failure failure = [path](const OperationPtr&, const pf::ErrorPtr& error) {
    logLine("reportIllegalContentWithType", __LINE__,
            responseText(path, error ? error->domain() + " " + std::to_string(error->code()) : "(null)"));
  };
  send("POST", path, params, pf::Value(), std::move(success), std::move(failure));
}

void HUEAPIClient::addWithActivity() {
  // Takes the previous spinner off its window first, since stopping one does not remove it and
  // they would pile up.
  if (activity_) activity_->removeFromSuperview();
  activity_ = std::make_shared<pf::ActivityIndicatorView>(pf::ActivityIndicatorStyle::WhiteLarge);
  activity_->setFrame(pf::Rect(0, 0, 100, 100));
  std::shared_ptr<pf::Window> window;
  if (auto delegate = pf::Application::shared().delegate()) window = delegate->window();
  // Without a delegate or window the spinner is still made and started, but is neither centred nor
  // shown.
  if (window) activity_->setCenter(window->center());
  activity_->setBackgroundColor(pf::Color(0, 0, 0, 0.6));
  activity_->startAnimating();
  if (window) window->addSubview(activity_);
}

void HUEAPIClient::signedRequestStarted() {
  // Only the step from 0 to 1 makes a spinner. With two overlapping requests the count runs 1, 2,
  // 1, 0, so one spinner lasts until the second has ended.
  if (signedInFlight_++ == 0) addWithActivity();
}

void HUEAPIClient::signedRequestEnded() {
  // The count goes down whether or not there is a spinner, as setActivity may have replaced it
  // with null.
  if (--signedInFlight_ == 0 && activity_) activity_->stopAnimating();
}

}  // namespace auth
