/*
 * Loads an overlay image by name from the PNG files of its bundle, giving null when no path is
 * found.
 */
#include "ui/internal/OVResources.h"

#include "platform/foundation/Bundle.h"

namespace ui::internal {

pf::ImagePtr overlayBundleImage(const std::string& name) {
  std::string path = pf::Bundle::main().pathForResource(name, "png", "OVProgressHUD.bundle");
  if (path.empty()) return nullptr;
  return pf::Image::withContentsOfFile(path);
}

}  // namespace ui::internal
