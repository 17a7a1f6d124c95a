// The authorisation service's reply envelope {status, message, data}: turns a
// refused reply into the service error.
#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace auth::Common {

// Null for a reply object without "status" or with the integer status 0
// (a number or its decimal text). Any other status — another integer, a
// fraction, a number out of range, text that is not an integer, null — and a
// reply that is not an object give the service error: domain the service
// base URL text (HUEGlobalConf), code the status (-1 when it is not an
// integer), user information the reply object. Any thread.
pf::ErrorPtr handleResponse(const pf::Value& reply);

}  // namespace auth::Common
