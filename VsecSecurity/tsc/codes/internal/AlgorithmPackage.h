// File work of the algorithm kit's package: the fallback copy and the
// extraction into a fresh folder. Plain functions over paths, safe on any
// thread (the kit runs them on threads of their own). The password is
// never logged.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace vsec::algorithm_internal {

// The folder the archive must hold, with the page in it.
inline constexpr const char* kPackageFolderName = "libDcEncryptSzb";
inline constexpr const char* kPackagePageName = "index.html";

// The fallback archive among the resources ("libDcEncryptSzb.zip" in
// "VsecTSC.bundle"); "" when the bundle has none.
std::string fallbackArchivePath();

// Removes what stands at `archivePath` and copies the fallback archive
// there; false when there is no fallback or the copy fails.
bool copyFallbackArchive(const std::string& archivePath);

// Extracts `archivePath` (entries opened with `password`) into a fresh
// 0700 folder next to `packageFolder` and, when the archive opened, every
// entry came out whole, the archive closed and the extracted folder holds
// the page as a plain file, swaps it in for `packageFolder`. Otherwise
// false, `packageFolder` untouched and the fresh folder removed.
bool extractPackage(const std::string& archivePath, const std::string& password, const std::string& packageFolder);

// A package version as the service states it: a JSON number (its text), or
// a text of digits with at most one dot; nil for anything else, since it
// becomes part of a file name.
std::optional<std::string> versionText(const pf::Value& value);

// The digit code of a digest's hex text: its decimal digits in order, the
// first six, filled up with "0" to six.
std::string digitCodeFromHex(const std::string& hex);

}  // namespace vsec::algorithm_internal
