// AppImages — the application's own images by name, as the platform's
// imageNamed finds them: "<name>.png" (or "<name>@2x.png" at scale 2) at the
// top of the main bundle. Null when the bundle has no such image.
#pragma once

#include <string>

#include "platform/graphics/Image.h"

namespace app::AppImages {

pf::ImagePtr imageNamed(const std::string& name);

}  // namespace app::AppImages
