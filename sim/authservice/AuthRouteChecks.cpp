#include "sim/authservice/AuthRouteChecks.h"

#include <nlohmann/json.hpp>

namespace sim {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string valueOf(const Fields& fields, const char* name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return {};
}

}  // namespace

std::optional<std::string> refusalOfRouteFields(const std::string& route, const Fields& fields) {
  if (route == "/v1/auth") {
    if (valueOf(fields, "factor") != "AUTO") return "factor is not AUTO";
    if (valueOf(fields, "ipAddr") != " ") return "ipAddr is not a single blank";
    const nlohmann::json data = nlohmann::json::parse(valueOf(fields, "data"), nullptr, false);
    if (!data.is_object()) return std::nullopt;  // the route's own check names it
    const auto deviceId = data.find("deviceId");
    if (deviceId == data.end() || !deviceId->is_string() ||
        deviceId->get<std::string>() != valueOf(fields, "deviceId")) {
      return "data names another device";
    }
    const auto txId = data.find("txId");
    if (txId != data.end() && !txId->is_string()) return "txId is not a text";
  } else if (route == "/v1/bind") {
    if (valueOf(fields, "systemUrl").empty()) return "systemUrl is empty";
    if (valueOf(fields, "alias").empty()) return "alias is empty";
    if (valueOf(fields, "systemNo").empty() || valueOf(fields, "systemAccount").empty()) {
      return "no system number or account";
    }
  }
  return std::nullopt;
}

}  // namespace sim
