// What FileManager and KeptFiles share of their file calls: reading a whole
// file, a file's identity, and the path checks both make.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Value.h"

namespace pf::files_internal {

// The file's bytes; on failure the errno in *err and the error in *error
// (in the "NSCocoaErrorDomain"). `identity`, when given, receives which file
// they came from. Consults KeptFiles' read fault.
std::optional<Data> readWhole(const std::string& path, int* err, ErrorPtr* error,
                              KeptFiles::FileIdentity* identity = nullptr);
KeptFiles::FileIdentity identityFrom(const struct stat& st);
// Whether anything is at `path`, symbolic links not followed.
bool lexists(const std::string& path);
// Collapses runs of "/" and drops a trailing one (the root stays "/").
std::string standardizeSlashes(const std::string& p);

}  // namespace pf::files_internal
