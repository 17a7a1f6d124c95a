#include "app/screens/AppImages.h"

#include "platform/foundation/Bundle.h"

namespace app::AppImages {

pf::ImagePtr imageNamed(const std::string& name) {
  if (name.empty()) return nullptr;
  for (const std::string& candidate : {name, name + "@2x"}) {
    std::string path = pf::Bundle::main().pathForResource(candidate, "png");
    if (path.empty()) continue;
    if (pf::ImagePtr image = pf::Image::withContentsOfFile(path)) return image;
  }
  return nullptr;
}

}  // namespace app::AppImages
