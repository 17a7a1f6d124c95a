// pf::UniformTypes — what kind of content a file name extension stands for,
// as the platform's type identifiers answer it: the preferred MIME type of an
// extension, from the system's media-type table (/etc/mime.types, package
// media-types). Read once on first use; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pf {

// The MIME type registered for `extension` (without its dot, any case), the
// table's first entry when several list it; empty when none does.
std::optional<std::string> preferredMIMETypeForFilenameExtension(std::string_view extension);

}  // namespace pf
