/*
 * Tells image formats apart by their leading bytes and sends the data to the matching decoder. A
 * GIF goes through ImageSource, which reads the file's frames although only the first is returned.
 */
#include "platform/graphics/ImageCodec.h"

#include <cstring>

#include "platform/graphics/ImageSource.h"

namespace pf {

std::string imageTypeOfData(const ImageData& d) {
  static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Each length test comes before its comparison, so short data is never read past its end.
  if (d.size() >= 8 && std::memcmp(d.data(), kPng, 8) == 0) return kUTTypePNG;
  if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return kUTTypeJPEG;
  if (d.size() >= 6 && (std::memcmp(d.data(), "GIF87a", 6) == 0 || std::memcmp(d.data(), "GIF89a", 6) == 0)) {
    return kUTTypeGIF;
  }
  return "";
}

bool typeConformsTo(const std::string& type, const std::string& conformsTo) {
  // An empty type, which imageTypeOfData gives for unknown data, conforms to nothing, not even to
  // another empty one.
  if (type.empty()) return false;
  if (type == conformsTo) return true;
  return conformsTo == kUTTypeImage && (type == kUTTypePNG || type == kUTTypeJPEG || type == kUTTypeGIF);
}

BitmapRef decodeImage(const ImageData& data) {
  const std::string type = imageTypeOfData(data);
  if (type == kUTTypePNG) return decodePNG(data);
  if (type == kUTTypeJPEG) return decodeJPEG(data);
  if (type == kUTTypeGIF) {
    ImageSourcePtr source = ImageSource::createWithData(data);
    return source ? source->createImageAtIndex(0) : nullptr;
  }
  return nullptr;
}

}  // namespace pf
