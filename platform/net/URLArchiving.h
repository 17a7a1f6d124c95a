// The archived forms (pf::KeyedArchiver values) of requests, responses and
// errors, shared by the HTTP stacks that archive their operations.
//
// Unarchiving reads untrusted archives: a field that is missing or of the
// wrong kind is left at its default, and nothing in an archive can make a
// request that the URL parser would refuse.
#pragma once

#include <optional>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"

namespace pf::net {

pf::Value archiveRequest(const URLRequest& request);
URLRequest unarchiveRequest(const pf::Value& archive);

// Nil for no response.
pf::Value archiveResponse(const std::optional<URLResponse>& response);
std::optional<URLResponse> unarchiveResponse(const pf::Value& archive);

// Domain, code and user info; nil for no error.
pf::Value archiveError(const pf::ErrorPtr& error);
pf::ErrorPtr unarchiveError(const pf::Value& archive);

}  // namespace pf::net
