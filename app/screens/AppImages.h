// AppImages — the application's own images by name, as the platform's
// imageNamed finds them: "<name>.png" (or "<name>@2x.png" at scale 2) at the
// top of the main bundle. Null when the bundle has no such image.
//
// prefetch() starts decoding images that will be asked for soon on a worker
// of the global queue, so that the thread that asks (the main thread, at
// start-up and when the tab shell is made) finds them ready; an image asked
// for before its worker got to it is decoded by the asker, once. Any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/graphics/Image.h"

namespace app::AppImages {

pf::ImagePtr imageNamed(const std::string& name);

void prefetch(const std::vector<std::string>& names);

}  // namespace app::AppImages
