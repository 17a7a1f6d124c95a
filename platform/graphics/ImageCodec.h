// Decoding and encoding of image files: PNG (libpng), JPEG (libjpeg) and GIF
// (giflib, first frame; all frames through ImageSource.h).
//
// Pure functions of their input; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/Bitmap.h"

namespace pf {

using ImageData = std::vector<std::uint8_t>;

// Uniform type identifiers of the formats (kUTType...).
inline constexpr const char* kUTTypePNG = "public.png";
inline constexpr const char* kUTTypeJPEG = "public.jpeg";
inline constexpr const char* kUTTypeGIF = "com.compuserve.gif";
inline constexpr const char* kUTTypeImage = "public.image";

// The type of the data from its signature; "" when it is none of the three.
std::string imageTypeOfData(const ImageData& data);
// UTTypeConformsTo for the image types: equal, or `conformsTo` is
// kUTTypeImage and `type` is one of the three.
bool typeConformsTo(const std::string& type, const std::string& conformsTo);

// Decodes PNG, JPEG or the first frame of a GIF; null when the data is not a
// complete image of those formats or the picture is too large (as
// Bitmap::fromPixels). A CMYK JPEG is converted to RGB and
// keeps ColorModel::CMYK as its description; a 16-bit PNG keeps 16 as its
// bits per component.
BitmapRef decodeImage(const ImageData& data);
BitmapRef decodePNG(const ImageData& data);
BitmapRef decodeJPEG(const ImageData& data);

// How a PNG is compressed: Compact (libpng's default filters and zlib level)
// or Fast (a fraction of the time, files about a quarter larger: for pictures
// written often and kept for a look, such as screen snapshots).
enum class PNGCompression { Compact, Fast };
// PNG with straight alpha (RGBA, or RGB when the bitmap is opaque); empty on
// failure.
ImageData encodePNG(const Bitmap& bitmap, PNGCompression compression = PNGCompression::Compact);
// Baseline JPEG at `quality` 0..1 (clamped; 1.0 is libjpeg quality 100).
// Transparent pixels come out as their premultiplied colour (over black).
ImageData encodeJPEG(const Bitmap& bitmap, double quality);

}  // namespace pf
