// tools::zipFolder — a zip archive of a folder, written with the security
// SDK's own zip writer: for packing the code-script package at build time
// (the brenoxa-zip-folder program) and at test time (the stand-in's
// packages).
#pragma once

#include <string>

namespace tools {

// Every regular file under `folder` (recursively, in name order; symbolic
// links are left out) as one deflated entry named "<topName>/<path below
// folder>", or the path alone when `topName` is empty; encrypted with
// `password` unless it is empty. The archive is written beside `archive`
// and then replaces it. False when the folder cannot be read or a file or
// the archive cannot be written; `archive` is then left as it was.
bool zipFolder(const std::string& folder, const std::string& archive, const std::string& password,
               const std::string& topName);

}  // namespace tools
