// A network error of the security SDK's requests given a message in the
// user's language: the same domain, code and user information, with the
// text for its code under the localized-description key (timed out, cannot
// connect or not online, cancelled, anything else).
#pragma once

#include "platform/foundation/Error.h"

namespace vsec::VOVError {

// A new error; null stays null. Callable from any thread.
pf::ErrorPtr convertToCurrentLanguageForVOV(const pf::ErrorPtr& error);

}  // namespace vsec::VOVError
