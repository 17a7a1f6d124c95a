// What the authorisation service checks in a route's fields beyond their
// names: the fixed values of an authorisation ("factor", "ipAddr"), that the
// authorisation object names the same device as the request, and that a
// bind says where it comes from and what the device is called.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// Why the service refuses the decoded fields of `route`, or nothing.
std::optional<std::string> refusalOfRouteFields(const std::string& route,
                                                const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace sim
