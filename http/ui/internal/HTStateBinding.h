// What the refresh-control and activity-indicator bindings share: a view
// follows the start and end notifications of one task or operation, on the
// main queue, until the next binding of the same kind replaces it or the
// view goes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"

namespace http::internal {

// Stops what `view` observed of `names` (from any sender), then, when
// `object` is non-null, makes each entry of `actions` (notification name →
// what to do with the view) run on the main queue when that notification
// comes from `object`. The view is held weakly.
void rebindViewToNotifications(const std::shared_ptr<pf::Object>& view, const std::vector<std::string>& names,
                               const void* object,
                               const std::map<std::string, std::function<void(pf::Object&)>>& actions);

}  // namespace http::internal
