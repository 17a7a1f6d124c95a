// The nil-tolerant dictionary setter that request builders use to leave
// unset parameters out of a request altogether.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace vsec::VOVAdditional {

// Stores `object` under `key` in the dictionary only when both are present
// (null is present; nil is not). Does nothing to a value that is not a
// dictionary.
void setNonnilObject(const pf::Value& dictionary, const pf::Value& object, const std::optional<std::string>& key);

}  // namespace vsec::VOVAdditional
