// The authorisation SDK's pictures: files of the resource bundle "hue.bundle"
// in the main bundle, with the copy embedded in the SDK's framework
// ("Frameworks/hue.framework/hue.bundle") as the second place to look.
#pragma once

#include <string>

#include "platform/graphics/Image.h"

namespace auth::internal {

inline constexpr const char* kHUEBundle = "hue.bundle";
inline constexpr const char* kHUEFrameworkBundle = "Frameworks/hue.framework/hue.bundle";

// `fileName` (with its extension) from "hue.bundle", else from the
// framework's copy; null when neither has it.
pf::ImagePtr hueImage(const std::string& fileName);
// `fileName` from "hue.bundle" only.
pf::ImagePtr hueBundleOnlyImage(const std::string& fileName);

}  // namespace auth::internal
