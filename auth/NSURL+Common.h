// Common — the authorisation SDK's URL helpers: backup exclusion of a file
// and the pieces of a query.
#pragma once

#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

namespace auth {

namespace Common {

// Marks the file as left out of device backups; false when there is no file
// at the URL's path or the mark cannot be set (logged).
bool addSkipBackupAttributeToItemAtURL(const pf::URL& url);

// {name: value} of the query split at "&" and "=", undecoded; pieces without
// "=" are skipped, a later name replaces an earlier one.
pf::Value queryParams(const pf::URL& url);

}  // namespace Common

}  // namespace auth
