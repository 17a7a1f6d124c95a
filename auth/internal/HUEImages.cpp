/*
 * Looks a picture up by file name in one or two resource folders of the main bundle.
 */
#include "auth/internal/HUEImages.h"

#include "platform/foundation/Bundle.h"

namespace auth::internal {

namespace {

pf::ImagePtr imageIn(const std::string& directory, const std::string& fileName) {
  const std::string path = pf::Bundle::main().pathForResource(fileName, "", directory);
  return path.empty() ? nullptr : pf::Image::withContentsOfFile(path);
}

}  // namespace

pf::ImagePtr hueImage(const std::string& fileName) {
  // The second folder is tried whenever the first gives no image, whether the path is missing or
  // loading returned null.
  if (pf::ImagePtr image = imageIn(kHUEBundle, fileName)) return image;
  return imageIn(kHUEFrameworkBundle, fileName);
}

pf::ImagePtr hueBundleOnlyImage(const std::string& fileName) { return imageIn(kHUEBundle, fileName); }

}  // namespace auth::internal
