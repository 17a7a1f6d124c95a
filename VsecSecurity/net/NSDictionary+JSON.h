// A dictionary as compact JSON text, as the security service's bindings
// expect it: every line feed and every space removed, those inside string
// values too ("a b" is sent as "ab").
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace vsec::JSON {

// Nothing when `dictionary` is not a dictionary or holds something JSON
// cannot represent (data, dates, objects, NaN). Callable from any thread.
std::optional<std::string> JSONString(const pf::Value& dictionary);

}  // namespace vsec::JSON
