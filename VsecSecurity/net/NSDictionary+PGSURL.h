// A dictionary as "key=value" entries joined by "&", unescaped.
#pragma once

#include <string>

#include "platform/foundation/Value.h"

namespace vsec::PGSURL {

// Keys and values written by their description, in the dictionary's key
// order, nothing escaped; "" for an empty dictionary or a value that is not
// a dictionary. Callable from any thread.
std::string convertToURLParamString(const pf::Value& dictionary);

}  // namespace vsec::PGSURL
