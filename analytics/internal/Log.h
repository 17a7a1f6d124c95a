// The analytics SDK's diagnostics: written only while the current settings'
// debugEnable is on. No line shows an identifier, an app's unique id, a
// hardware address or a network name.
#pragma once

#include <string_view>

namespace analytics::internal {

bool debugLogging();
void debugLog(std::string_view line);
void debugLogf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace analytics::internal
