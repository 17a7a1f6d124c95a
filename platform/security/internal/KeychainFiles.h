// File helpers shared by the keychain's password and key items.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Value.h"

namespace pf::keychain_files {

Data bytesOf(const std::string& s);

// Appends the field with its length first, so ("ab", "c") and ("a", "bc")
// name different items.
void appendField(Data& out, const Data& field);

// Writes all of `bytes`, retrying on EINTR; false on any other failure.
bool writeAll(int fd, const Data& bytes);

// The file's bytes, never through a symbolic link; errno in *error on
// failure. `identity`, when given, receives which file they came from.
std::optional<Data> readAll(const std::string& path, int* error,
                            KeptFiles::FileIdentity* identity = nullptr);

}  // namespace pf::keychain_files
