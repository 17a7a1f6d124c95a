#include "sim/authservice/AuthService.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/foundation/Clock.h"
#include "sim/authservice/AuthRouteChecks.h"
#include "sim/security/SecuritySignatureChecker.h"
#include "platform/foundation/Mutex.h"

namespace sim {
namespace {

using json = nlohmann::json;
using Fields = SecuritySignatureChecker::Fields;

constexpr const char* kBasePath = "/hue/";
constexpr const char* kRestPath = "/hue/rest";
constexpr const char* kValidatePath = "/hue/tsc/validate";
// How far a scanned code's time text may lie from the service's clock.
constexpr double kCodeWindowSeconds = 300;

enum Refusal : std::int64_t { kSignature = 4001, kFields = 4002, kOtp = 4003, kData = 4004, kDevice = 4005 };

// The fields each route takes, exactly.
const std::map<std::string, std::vector<std::string>>& routeFields() {
  static const auto& fields = *new std::map<std::string, std::vector<std::string>>{
      {"v1/config", {}},
      {"v1/getPush", {"deviceId"}},
      {"v1/getDeviceAlias", {"deviceId", "systemNo"}},
      {"v1/modifyDeviceAlias", {"deviceId", "alias", "systemNo"}},
      {"v1/listByDevice", {"deviceId"}},
      {"/v1/preAuth", {"systemNo", "ipAddr", "systemAccount", "trustedDeviceToken"}},
      {"/v1/auth", {"otp", "systemNo", "systemAccount", "factor", "ipAddr", "deviceId", "data"}},
      {"/v1/bind", {"systemNo", "deviceId", "systemAccount", "systemUrl", "alias"}},
      {"/v1/unbind", {"systemNo", "deviceId", "systemAccount"}},
      {"/v1/accept", {"systemNo", "txId", "systemAccount", "systemUrl", "otp"}},
      {"/v1/refuse", {"systemNo", "systemAccount", "txId"}},
      {"/v1/isBound", {"systemNo", "deviceId", "systemAccount"}},
      {"/v1/getRefDevicesByAccount", {"systemNo", "systemAccount"}},
      {"validate", {"requestData"}},
  };
  return fields;
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string randomDigits(std::size_t count) {
  std::string digits;
  while (digits.size() < count) {
    unsigned char b = 0;
    RAND_bytes(&b, 1);
    if (b < 250) digits += static_cast<char>('0' + b % 10);
  }
  return digits;
}

bool isDigits(const std::string& text, std::size_t count) {
  return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const std::string* field(const Fields& fields, const std::string& name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return &value;
  }
  return nullptr;
}

// A JSON object parsed from `text`, or nothing.
std::optional<json> jsonObject(const std::string& text) {
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

struct AuthService::State {
  mutable pf::Mutex mutex;
  SecuritySignatureChecker checker;
  std::string baseURL, restPrefix, validateURL;
  struct Binding {
    std::string systemNo, account, deviceId;
  };
  std::vector<Binding> bindings PF_GUARDED_BY(mutex);
  std::map<std::string, std::string> aliases PF_GUARDED_BY(mutex);
  struct Pending {
    std::string deviceId, txId, systemNo, account;
  };
  std::vector<Pending> pending PF_GUARDED_BY(mutex);
  std::map<std::string, std::string> codes PF_GUARDED_BY(mutex);  // 20 code digits -> Base64 externalId
  json configExtra PF_GUARDED_BY(mutex) = json::object();
  std::map<std::string, RouteFault> faults PF_GUARDED_BY(mutex);
  std::vector<Received> received PF_GUARDED_BY(mutex);
  UserTokenSource tokenOf PF_GUARDED_BY(mutex);  // set: authorisations are checked against the device's code

  bool bound(const std::string& no, const std::string& account, const std::string& device) const
      PF_REQUIRES(mutex) {
    return std::any_of(bindings.begin(), bindings.end(), [&](const Binding& b) {
      return b.systemNo == no && b.account == account && b.deviceId == device;
    });
  }
};

namespace {

json envelope(std::int64_t status, const std::string& message) { return json{{"status", status}, {"message", message}}; }

Reply finish(json body, const std::optional<AuthService::RouteFault>& fault) {
  Reply reply;
  reply.contentType = "application/json";
  if (fault) {
    if (fault->status) body = envelope(*fault->status, fault->message.value_or("refused"));
    if (fault->statusForm == AuthService::StatusForm::Text && body.contains("status")) {
      body["status"] = body["status"].is_string() ? body["status"].get<std::string>() : body["status"].dump();
    } else if (fault->statusForm == AuthService::StatusForm::Missing) {
      body.erase("status");
    }
    if (fault->http500) reply.status = 500;
    if (fault->contentType) reply.contentType = *fault->contentType;
  }
  reply.body = body.dump();
  if (fault && fault->body) reply.body = *fault->body;
  if (fault && fault->notJSON) reply.body = "<html><body>service unavailable</body></html>";
  return reply;
}

}  // namespace

std::unique_ptr<AuthService> AuthService::start(Options options) {
  std::unique_ptr<AuthService> service(new AuthService());
  if (!options.tls) {
    // At the root (so over TLS too): the client sends its reports to paths
    // of the host's root (/api/inform/...), outside any segment of the
    // server's own.
    service->server_ = HttpServer::startAtRoot(options.port);
  } else if (options.certificate == Certificate::SelfSigned) {
    service->server_ = HttpServer::startTLSAtRoot(TestCertificates::makeSelfSigned());
  } else {
    service->ca_ = TestCertificates::makeCA("Brenoxa Auth Test CA");
    const std::vector<std::string> hosts = options.certificate == Certificate::OtherHost
                                               ? std::vector<std::string>{"other.example"}
                                               : std::vector<std::string>{"localhost", "127.0.0.1"};
    service->server_ = HttpServer::startTLSAtRoot(TestCertificates::makeServer(*service->ca_, hosts));
  }
  service->state_ = std::make_shared<State>();
  service->state_->baseURL = service->server_->url(kBasePath);
  service->state_->restPrefix = service->server_->url(kRestPath);
  service->state_->validateURL = service->server_->url(kValidatePath);
  service->install();
  return service;
}

AuthService::~AuthService() { stop(); }

void AuthService::stop() {
  if (server_) server_->stop();
}

std::string AuthService::baseURL() const { return state_->baseURL; }
std::string AuthService::restPrefix() const { return state_->restPrefix; }
std::string AuthService::validateURL() const { return state_->validateURL; }

std::string AuthService::fullPath(const std::string& route) const {
  if (route == "validate") return kValidatePath;
  if (!route.empty() && route[0] == '/') return std::string(kRestPath) + route;
  return std::string(kBasePath) + route;
}

void AuthService::setKey(const std::string& appId, const std::string& appKey) { state_->checker.setKey(appId, appKey); }

void AuthService::addBinding(const std::string& systemNo, const std::string& account, const std::string& deviceId) {
  pf::MutexLock lock(state_->mutex);
  if (!state_->bound(systemNo, account, deviceId)) state_->bindings.push_back({systemNo, account, deviceId});
}

bool AuthService::isBound(const std::string& systemNo, const std::string& account, const std::string& deviceId) const {
  pf::MutexLock lock(state_->mutex);
  return state_->bound(systemNo, account, deviceId);
}

void AuthService::setAlias(const std::string& deviceId, const std::string& alias) {
  pf::MutexLock lock(state_->mutex);
  state_->aliases[deviceId] = alias;
}

void AuthService::addPending(const std::string& deviceId, const std::string& txId, const std::string& systemNo,
                             const std::string& account) {
  pf::MutexLock lock(state_->mutex);
  state_->pending.push_back({deviceId, txId, systemNo, account});
}

bool AuthService::isPending(const std::string& txId) const {
  pf::MutexLock lock(state_->mutex);
  return std::any_of(state_->pending.begin(), state_->pending.end(),
                     [&](const State::Pending& p) { return p.txId == txId; });
}

std::string AuthService::issueCode(const std::string& businessType, const std::string& externalIdText) {
  pf::MutexLock lock(state_->mutex);
  std::string digits;
  do {
    digits = randomDigits(20);
  } while (state_->codes.count(digits));
  state_->codes[digits] = base64(externalIdText);
  return businessType + digits;
}

void AuthService::setConfigData(const std::string& jsonObject) {
  pf::MutexLock lock(state_->mutex);
  state_->configExtra = json::parse(jsonObject);
}

void AuthService::checkDeviceCodes(UserTokenSource tokenOf) {
  pf::MutexLock lock(state_->mutex);
  state_->tokenOf = std::move(tokenOf);
}

void AuthService::setFault(const std::string& route, RouteFault fault) {
  Fault transport;
  transport.delay = fault.noAnswer ? std::chrono::milliseconds(std::chrono::hours(1)) : fault.delay;
  transport.dropConnection = fault.dropConnection;
  server_->setFault(fullPath(route), transport);
  pf::MutexLock lock(state_->mutex);
  state_->faults[route] = std::move(fault);
}

void AuthService::clearFault(const std::string& route) {
  server_->clearFault(fullPath(route));
  pf::MutexLock lock(state_->mutex);
  state_->faults.erase(route);
}

std::vector<AuthService::Received> AuthService::received() const {
  pf::MutexLock lock(state_->mutex);
  return state_->received;
}

void AuthService::install() {
  for (const auto& [routeName, expected] : routeFields()) {
    const std::string route = routeName;
    const std::vector<std::string> names = expected;
    std::shared_ptr<State> state = state_;
    server_->route("POST", fullPath(route), [state, route, names](const RecordedRequest& request) -> Reply {
      Received record;
      record.route = route;
      std::optional<RouteFault> fault;
      {
        pf::MutexLock lock(state->mutex);
        auto it = state->faults.find(route);
        if (it != state->faults.end()) fault = it->second;
      }
      auto refuse = [&](std::int64_t status, const std::string& reason) {
        record.reason = reason;
        pf::MutexLock lock(state->mutex);
        state->received.push_back(record);
        return finish(envelope(status, reason), fault);
      };

      std::optional<Fields> fields = SecuritySignatureChecker::decodeForm(request.body);
      if (!fields) return refuse(kFields, "malformed form body");
      record.fields = *fields;
      const SecuritySignatureChecker::Verdict verdict = state->checker.check(request);
      if (!verdict.accepted) return refuse(kSignature, "signature refused: " + verdict.reason);

      std::set<std::string> seen;
      for (const auto& [key, value] : *fields) {
        if (std::find(names.begin(), names.end(), key) == names.end()) return refuse(kFields, "unexpected field " + key);
        if (!seen.insert(key).second) return refuse(kFields, "repeated field " + key);
      }
      for (const std::string& name : names) {
        if (!seen.count(name)) return refuse(kFields, "missing field " + name);
      }
      auto get = [&](const char* name) { return *field(*fields, name); };
      if (seen.count("otp") && !isDigits(get("otp"), 6)) return refuse(kOtp, "otp is not six digits");
      if (auto reason = refusalOfRouteFields(route, *fields)) return refuse(kFields, *reason);

      json data;
      std::string message = "success";
      pf::MutexLock lock(state->mutex);
      if (route == "/v1/auth") {
        std::optional<json> object = jsonObject(get("data"));
        if (!object || !object->contains("deviceId") || !(*object)["deviceId"].is_string()) {
          record.reason = "data is not the authorisation object";
          state->received.push_back(record);
          return finish(envelope(kData, record.reason), fault);
        }
        if (state->tokenOf) {
          record.reason = authorisationRefusal(
              get("otp"), get("deviceId"), state->bound(get("systemNo"), get("systemAccount"), get("deviceId")),
              state->tokenOf, pf::Clock::now());
          if (!record.reason.empty()) {
            state->received.push_back(record);
            return finish(envelope(kDevice, record.reason), fault);
          }
        }
        data = json{{"txId", randomDigits(12)}};
      } else if (route == "validate") {
        std::optional<json> object = jsonObject(get("requestData"));
        const bool shaped = object && object->size() == 2 && object->contains("dcCode") &&
                            object->contains("appId") && (*object)["dcCode"].is_string() &&
                            (*object)["appId"].is_string() &&
                            (*object)["appId"].get<std::string>() == verdict.appId;
        if (!shaped) {
          record.reason = "requestData is not the decoding object";
          state->received.push_back(record);
          return finish(envelope(kData, record.reason), fault);
        }
        const std::string dcCode = (*object)["dcCode"].get<std::string>();
        const std::string digits = dcCode.substr(0, 20);
        const std::string timeText = dcCode.size() > 20 ? dcCode.substr(20) : std::string();
        auto code = state->codes.find(digits);
        if (code == state->codes.end() || !isDigits(timeText, timeText.size()) || timeText.empty() ||
            timeText.size() > 12 ||
            std::fabs(std::strtod(timeText.c_str(), nullptr) - pf::Clock::now()) > kCodeWindowSeconds) {
          record.accepted = true;
          state->received.push_back(record);
          return finish(envelope(3, "invalid code"), fault);
        }
        data = json{{"externalId", code->second}};
      } else if (route == "v1/config") {
        data = json{{"tscSecuridRestUrl", state->restPrefix},
                    {"tscValidate", state->validateURL},
                    {"deviceIdUrl", state->baseURL + "device"},
                    {"tscSDKViewUrl", state->baseURL + "tsc"},
                    {"defaultUrl", state->baseURL},
                    {"messageUrl", state->baseURL + "message"},
                    {"checkVersion", state->baseURL + "version"},
                    {"SDKDebug", "false"},
                    {"ntpHosts", json::array({json{{"ip", "127.0.0.1"}, {"port", "123"}}})}};
        data.update(state->configExtra);
      } else if (route == "/v1/bind") {
        if (!state->bound(get("systemNo"), get("systemAccount"), get("deviceId"))) {
          state->bindings.push_back({get("systemNo"), get("systemAccount"), get("deviceId")});
        }
        state->aliases[get("deviceId")] = get("alias");
        message = "bind success";
        data = json{{"deviceId", get("deviceId")}};
      } else if (route == "/v1/unbind" || route == "/v1/isBound") {
        const bool bound = state->bound(get("systemNo"), get("systemAccount"), get("deviceId"));
        record.accepted = true;
        if (!bound) {
          state->received.push_back(record);
          return finish(envelope(1, "not bound"), fault);
        }
        if (route == "/v1/unbind") {
          std::erase_if(state->bindings, [&](const State::Binding& b) {
            return b.systemNo == get("systemNo") && b.account == get("systemAccount") && b.deviceId == get("deviceId");
          });
          message = "unbind success";
        } else {
          message = "bound";
        }
      } else if (route == "/v1/accept" || route == "/v1/refuse") {
        auto it = std::find_if(state->pending.begin(), state->pending.end(),
                               [&](const State::Pending& p) { return p.txId == get("txId"); });
        record.accepted = true;
        if (it == state->pending.end()) {
          state->received.push_back(record);
          return finish(envelope(2, "unknown transaction"), fault);
        }
        state->pending.erase(it);
        message = route == "/v1/accept" ? "accepted" : "refused";
      } else if (route == "/v1/preAuth") {
        data = json{{"code", randomDigits(6)}};
      } else if (route == "v1/getPush") {
        data = json::array();
        for (const auto& p : state->pending) {
          if (p.deviceId == get("deviceId")) {
            data.push_back(json{{"txId", p.txId}, {"systemNo", p.systemNo}, {"systemAccount", p.account}});
          }
        }
      } else if (route == "v1/getDeviceAlias") {
        auto it = state->aliases.find(get("deviceId"));
        data = it == state->aliases.end() ? std::string() : it->second;
      } else if (route == "v1/modifyDeviceAlias") {
        state->aliases[get("deviceId")] = get("alias");
        message = "alias changed";
      } else if (route == "v1/listByDevice") {
        json infos = json::array();
        for (const auto& b : state->bindings) {
          if (b.deviceId == get("deviceId")) infos.push_back(json{{"systemNo", b.systemNo}, {"systemAccount", b.account}});
        }
        data = json{{"bindInfos", infos}};
      } else if (route == "/v1/getRefDevicesByAccount") {
        json infos = json::array();
        for (const auto& b : state->bindings) {
          if (b.systemNo == get("systemNo") && b.account == get("systemAccount")) {
            auto alias = state->aliases.find(b.deviceId);
            infos.push_back(json{{"deviceId", b.deviceId},
                                 {"alias", alias == state->aliases.end() ? std::string() : alias->second}});
          }
        }
        data = json{{"bindInfos", infos}};
      }
      record.accepted = true;
      state->received.push_back(record);
      json body = envelope(0, message);
      // This route answers its status as text.
      if (route == "/v1/getRefDevicesByAccount") body["status"] = "0";
      if (!data.is_null()) body["data"] = data;
      return finish(body, fault);
    });
  }
}

}  // namespace sim
