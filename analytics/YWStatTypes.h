// Value types shared by the analytics SDK's classes.
#pragma once

#include <optional>
#include <string>

namespace analytics {

// A text that keeps nil (std::nullopt) apart from the empty text: the event
// encoding leaves a nil key out and writes an empty one.
using Text = std::optional<std::string>;

}  // namespace analytics
