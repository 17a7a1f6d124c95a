/*
 * Runs an HTTPS server whose POST routes check a signed form request and answer it. start() binds
 * each path to answer(), which checks the signature, the content type and the required fields in
 * that order, records the outcome, and picks the reply: a refusal, a fault's reply, a text set by
 * setReply(), or the built-in one from successReply(). Server threads and the setters share the
 * replies, faults and records under mutex_. Built-in replies come from device_ or scan_ where
 * those can answer, with fixed ones as the fallback.
 */
#include "sim/security/SecurityService.h"

#include <algorithm>
#include <set>

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Value.h"
#include "platform/foundation/Mutex.h"

namespace sim {
namespace {

struct Route {
  const char* path;
  std::vector<const char*> required;       // non-empty body fields
  std::vector<const char*> requiredInside;  // inside "requestData" (when set)
};

const std::vector<Route>& routes() {
  // Built on first use and left allocated for good, so a server thread can still read it while
  // other statics are destroyed at exit.
  static const auto& kRoutes = *new std::vector<Route>{
      {SecurityService::kDeviceIdPath, {"applicationId", "fp", "partnerCode", "sdkType", "sessionId"}, {}},
      {SecurityService::kDeviceStatusPath, {"applicationId", "deviceId", "partnerCode", "sessionId"}, {}},
      {SecurityService::kUserBindPath, {"requestData"}, {"externalId", "deviceId", "appPartner", "appId"}},
      {SecurityService::kScanHistoryPath, {"deviceId", "partnerCode", "appId", "pageSize"}, {}},
      {SecurityService::kCheckAlgorithmPath, {"requestData"}, {"deviceId", "appPartner", "appId"}},
      {SecurityService::kValidatePath, {"payCode"}, {}},
      {SecurityService::kCheckScanCodePath, {"deviceId", "partnerCode", "appId", "qrCode"}, {}},
  };
  return kRoutes;
}

const Route* findRoute(const std::string& path) {
  for (const Route& r : routes()) {
    if (path == r.path) return &r;
  }
  return nullptr;
}

// An absent field and an empty one both come back as "", so checkFields() refuses either as
// missing.
std::string serviceField(const SecuritySignatureChecker::Fields& fields, const std::string& name) {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return std::string();
}

std::string serviceJson(const pf::Value& value) { return pf::JSONSerialization::write(value); }

// The service's failure reply: "status" 0 and "errorMessage" on the device
// service, "status" 1 and "message" on the authority service.
std::string failureReply(const std::string& path, const char* message) {
  pf::Value reply = pf::Value::dictionary();
  if (SecurityService::isDevicePath(path)) {
    reply.set("status", 0);
    if (message) reply.set("errorMessage", message);
  } else {
    reply.set("status", 1);
    if (message) reply.set("message", message);
  }
  return serviceJson(reply);
}

// Why the fields do not do for `route` ("" when they do).
std::string checkFields(const Route& route, const SecuritySignatureChecker::Fields& fields) {
  for (const char* name : route.required) {
    if (serviceField(fields, name).empty()) return std::string("missing field: ") + name;
  }
  if (route.requiredInside.empty()) return std::string();
  pf::Value inner = pf::JSONSerialization::read(serviceField(fields, "requestData"));
  if (!inner.isDictionary()) return "requestData is no JSON object";
  for (const char* name : route.requiredInside) {
    const pf::Value v = inner.get(name);
    // A number does not count: {"appId": 5} is refused, {"appId": "5"} passes.
    if (!v.isString() || v.string().empty()) return std::string("missing requestData field: ") + name;
  }
  return std::string();
}

Reply jsonReply(int status, std::string body) {
  return Reply{status, std::move(body), "application/json;charset=UTF-8", {}};
}

}  // namespace

const std::vector<std::string>& SecurityService::paths() {
  static const auto& kPaths = *new std::vector<std::string>([] {
    std::vector<std::string> p;
    for (const Route& r : routes()) p.emplace_back(r.path);
    return p;
  }());
  return kPaths;
}

bool SecurityService::isDevicePath(const std::string& path) { return path.rfind("/rest/device/", 0) == 0; }

std::unique_ptr<SecurityService> SecurityService::start() {
  std::unique_ptr<SecurityService> service(new SecurityService());
  service->ca_ = TestCertificates::makeCA("Brenoxa Security Service Test CA");
  service->server_ = HttpServer::startTLS(TestCertificates::makeServer(*service->ca_));
  // The handlers keep this raw pointer, which stays valid when the unique_ptr moves to the caller.
  SecurityService* self = service.get();
  for (const std::string& path : paths()) {
    service->server_->route("POST", path, [self, path](const RecordedRequest& request) {
      return self->answer(path, request);
    });
  }
  return service;
}

SecurityService::~SecurityService() {
  // Stopped here because the handlers use mutex_, checked_ and other members declared after
  // server_, which are destroyed before it. server_ is null if start() threw before the server was
  // made.
  if (server_) server_->stop();
}

std::string SecurityService::baseURL() const {
  std::string url = server_->url("/");
  return url.substr(0, url.size() - 1);
}

void SecurityService::setReply(const std::string& path, std::string body) {
  pf::MutexLock lock(mutex_);
  if (body.empty()) {
    replies_.erase(path);
  } else {
    replies_[path] = std::move(body);
  }
}

void SecurityService::setFault(const std::string& path, Fault fault) {
  {
    pf::MutexLock lock(mutex_);
    faults_[path] = fault;
  }
  // Qualified, because plain Fault means the enum inside this class. The delay and the drop are
  // the HTTP server's work; answer() plays the other faults.
  sim::Fault serverFault;
  if (fault == Fault::DelayPastTimeout) serverFault.delay = std::chrono::seconds(25);
  if (fault == Fault::DropConnection) serverFault.dropConnection = true;
  if (serverFault.delay.count() > 0 || serverFault.dropConnection) {
    server_->setFault(path, serverFault);
  } else {
    // Other values clear the server's fault, so a path switched from DropConnection to NotJSON
    // stops dropping connections.
    server_->clearFault(path);
  }
}

void SecurityService::clearFaults() {
  std::vector<std::string> paths;
  {
    pf::MutexLock lock(mutex_);
    for (const auto& [path, fault] : faults_) paths.push_back(path);
    faults_.clear();
  }
  for (const std::string& path : paths) server_->clearFault(path);
}

std::vector<SecurityService::Checked> SecurityService::checked() const {
  pf::MutexLock lock(mutex_);
  return checked_;
}

Reply SecurityService::answer(const std::string& path, const RecordedRequest& request) {
  Checked entry;
  entry.path = path;
  const Route* route = findRoute(path);
  const SecuritySignatureChecker::Verdict verdict = checker_.check(request);
  const std::string contentType = request.header("Content-Type").value_or("");
  // An undecodable or empty body leaves the fields empty. The checker may have accepted parameters
  // from the query, but the required fields are looked for in the body alone.
  if (auto fields = SecuritySignatureChecker::decodeForm(request.body)) entry.fields = std::move(*fields);
  if (!verdict.accepted) {
    entry.reason = verdict.reason;
  } else if (contentType.rfind("application/x-www-form-urlencoded", 0) != 0) {
    entry.reason = "not a form body";
  } else if (route) {
    entry.reason = checkFields(*route, entry.fields);
  }
  entry.accepted = entry.reason.empty();

  Fault fault = Fault::None;
  std::string body;
  {
    pf::MutexLock lock(mutex_);
    // Refused requests are recorded too, and before the reply is returned, so a client that has
    // its answer finds the entry in checked().
    checked_.push_back(entry);
    if (auto f = faults_.find(path); f != faults_.end()) fault = f->second;
    if (entry.accepted) {
      auto r = replies_.find(path);
      // A text from setReply() skips successReply(), so no id is issued and scan_ records no code.
      // scan_ takes its own lock inside mutex_, so it must not call back into this class.
      body = r != replies_.end() ? r->second : successReply(path, entry.fields);
    }
  }
  // Refusals go out as HTTP 200 and ahead of the switch, so a fault handled there does not hide
  // the reason.
  if (!entry.accepted) return jsonReply(200, failureReply(path, entry.reason.c_str()));

  const bool device = isDevicePath(path);
  switch (fault) {
    case Fault::FailureWithMessage:
      return jsonReply(200, failureReply(path, kFaultMessage));
    case Fault::FailureWithoutMessage:
      return jsonReply(200, failureReply(path, nullptr));
    case Fault::StatusAsText: {
      pf::Value reply = pf::JSONSerialization::read(body);
      // The success value as text: "1" on device paths, "0" on authority paths. A custom reply
      // that is no object gets no status.
      if (reply.isDictionary()) reply.set("status", device ? "1" : "0");
      return jsonReply(200, serviceJson(reply));
    }
    case Fault::NotJSON:
      return Reply{200, "<html><body>Service Unavailable</body></html>", "text/html", {}};
    case Fault::JSONArray:
      return jsonReply(200, device ? "[{\"status\":1}]" : "[{\"status\":0}]");
    case Fault::ServerErrorWithJSON:
      return jsonReply(500, failureReply(path, kFaultMessage));
    case Fault::UndecryptableFields:
      if (device && device_.hasKeys()) return jsonReply(200, device_.undecryptableReply());
      break;
    case Fault::None:
    case Fault::DelayPastTimeout:
    case Fault::DropConnection:
      break;
  }
  return jsonReply(200, body);
}

// The built-in success replies. Called with mutex_ held.
std::string SecurityService::successReply(const std::string& path, const SecuritySignatureChecker::Fields& fields) {
  pf::Value reply = pf::Value::dictionary();
  // With keys set, both device paths end here, and the plain ids below are not used.
  if (isDevicePath(path) && device_.hasKeys()) return device_.reply(path, fields);
  // scan_ answers every history request, but a code check only when its table has a match;
  // otherwise the fixed reply below is built.
  if (auto scanned = scan_.reply(path, fields)) return *scanned;
  if (path == kDeviceIdPath) {
    const std::string n = std::to_string(++issued_);
    reply.set("status", 1);
    reply.set("deviceId", "sim-device-" + n);
    reply.set("uuid", "sim-uuid-" + n);
    return serviceJson(reply);
  }
  if (path == kDeviceStatusPath) {
    reply.set("status", 1);
    reply.set("simulator", false);
    reply.set("validDid", true);
    return serviceJson(reply);
  }
  reply.set("status", 0);
  reply.set("message", "success");
  if (path == kUserBindPath) {
    pf::Value inner = pf::JSONSerialization::read(serviceField(fields, "requestData"));
    // checkFields() has made sure of a non-empty externalId string, so "42" gives the uid
    // "sim-token-42".
    reply.set("data", pf::Value::dictionary({{"uid", "sim-token-" + inner.get("externalId").stringValue()}}));
  } else if (path == kScanHistoryPath) {
    reply.set("data", pf::Value::array());
  } else if (path == kCheckAlgorithmPath) {
    reply.set("data", pf::Value::dictionary({{"version", 1}, {"id", "sim-algorithm-1"}}));
  } else if (path == kValidatePath) {
    reply.set("message", "验证成功");
    reply.set("data", pf::Value::dictionary({{"payCode", serviceField(fields, "payCode")}}));
  } else if (path == kCheckScanCodePath) {
    // Reached when scan_ has no entry for the code.
    reply.set("data", pf::Value::dictionary({{"type", "1"}, {"subtype", "1"}, {"securitylevel", "1"}}));
  }
  return serviceJson(reply);
}

}  // namespace sim
