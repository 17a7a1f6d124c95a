// The overlay's resource bundle: "OVProgressHUD.bundle" among the app's
// resources, holding the images "info", "success", "error" and "angle-mask".
#pragma once

#include <string>

#include "platform/graphics/Image.h"

namespace ui::internal {

// The image `name`.png of the overlay's bundle; null when it is missing.
pf::ImagePtr overlayBundleImage(const std::string& name);

}  // namespace ui::internal
