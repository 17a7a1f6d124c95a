// The "device" directory: state shared by every app of one machine (named
// pasteboards, the URL-scheme registry of a cross-process router), as the
// phone's system keeps it outside any one app's sandbox.
//
// $BRENOXA_DEVICE_DIR, default ~/.local/share/brenoxa-device; created on
// demand with mode 0700. Read on every call, so a test that points the
// variable at a fresh directory takes effect at once.
#pragma once

#include <string>

namespace pf::device {

// The directory, created when missing; "" when it cannot be made.
std::string directory();
// directory()/<name>, the sub-directory created with mode 0700; "" on failure.
std::string subdirectory(const std::string& name);
// Where subdirectory(name) is, made or not (for look-ups that need nothing
// made: what is not there holds nothing).
std::string subdirectoryPath(const std::string& name);

}  // namespace pf::device
