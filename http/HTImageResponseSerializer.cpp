/*
 * Decodes a response body into an image at a given scale and, when inflation is on, redraws it
 * into a fresh bitmap so that the pixels are already unpacked. The serialiser validates through
 * startDecoding, then picks the plain or the inflating path. The inflating path keeps the plainly
 * decoded image as its fallback and returns it whenever redrawing is not possible or not
 * worthwhile.
 */
#include "http/HTImageResponseSerializer.h"

#include "platform/graphics/BitmapContext.h"
#include "platform/uikit/Screen.h"

namespace http {
namespace {

constexpr long kMaxInflatedPixels = 1024 * 1024;
constexpr int kMaxInflatedBitsPerComponent = 8;

pf::ImageData bytesOf(const std::string& data) { return pf::ImageData(data.begin(), data.end()); }

// The alpha kind a redrawn RGB bitmap gets: opaque stays opaque (skipping a
// byte), everything else becomes premultiplied.
pf::AlphaInfo inflatedAlpha(pf::AlphaInfo alpha) {
  switch (alpha) {
    case pf::AlphaInfo::None: return pf::AlphaInfo::NoneSkipFirst;
    case pf::AlphaInfo::NoneSkipLast:
    case pf::AlphaInfo::NoneSkipFirst: return alpha;
    default: return pf::AlphaInfo::PremultipliedFirst;
  }
}

}  // namespace

pf::ImagePtr HTImageFromDataAtScale(const std::string& data, double scale) {
  pf::ImagePtr image = pf::Image::withData(bytesOf(data));
  if (!image) return nullptr;
  // The bitmap is wrapped again because the first decode took no scale. The orientation has to be
  // passed on by hand, or a rotated photo would lose its rotation.
  return pf::Image::withBitmap(image->bitmap(), scale, image->orientation());
}

pf::ImagePtr HTInflatedImageFromResponse(const pf::net::URLResponse* response, const std::optional<std::string>& data,
                                         double scale) {
  if (!data || data->empty()) return nullptr;
  pf::BitmapRef ref;
  std::string mime = response && response->mimeType() ? *response->mimeType() : "";
  if (mime == "image/png") {
    ref = pf::decodePNG(bytesOf(*data));
  } else if (mime == "image/jpeg") {
    ref = pf::decodeJPEG(bytesOf(*data));
    // A CMYK bitmap is given up here, and the one from the general decoder below is used in its
    // place.
    if (ref && ref->colorModel() == pf::ColorModel::CMYK) ref = nullptr;
  }
  // Made even when a direct decode succeeded: it is the result of the early returns below and the
  // source of the orientation.
  pf::ImagePtr image = HTImageFromDataAtScale(*data, scale);
  if (!ref) {
    // An image made of several frames is returned as it is, since redrawing would keep just one
    // bitmap.
    if (!image || !image->images().empty()) return image;
    ref = image->bitmap();
    if (!ref) return nullptr;
  }

  int width = ref->width();
  int height = ref->height();
  // Limits the memory spent on redrawing. 1024 x 1024 is 1048576 pixels and is still redrawn; 1025
  // x 1024 is over the limit and is not. The cast widens the product where long is wider than int.
  if (static_cast<long>(width) * height > kMaxInflatedPixels || ref->bitsPerComponent() > kMaxInflatedBitsPerComponent)
    return image;

  pf::AlphaInfo alpha = inflatedAlpha(ref->alphaInfo());
  bool opaque = alpha == pf::AlphaInfo::NoneSkipFirst || alpha == pf::AlphaInfo::NoneSkipLast;
  auto context = pf::BitmapContext::createPixelContext(width, height, opaque ? pf::BitmapKind::RGB : pf::BitmapKind::RGBA);
  if (!context) return image;
  context->drawBitmap(*ref, pf::Rect(0, 0, width, height));
  pf::BitmapRef drawn = context->makeBitmap();
  if (!drawn) return image;
  // Relabels the redrawn bitmap with the source's bit depth and the alpha kind chosen above.
  drawn = drawn->withMetadata(ref->bitsPerComponent(), pf::ColorModel::RGB, alpha);
  // The direct decoder may succeed where the general one gave nothing; with no orientation to
  // copy, Up is used.
  return pf::Image::withBitmap(drawn, scale, image ? image->orientation() : pf::ImageOrientation::Up);
}

HTImageResponseSerializer::HTImageResponseSerializer() : imageScale_(pf::Screen::main().scale()) {
  // Replaces the base class's "any type" with a fixed list, so other types fail validation.
  setAcceptableContentTypes(ContentTypes{"image/tiff", "image/jpeg", "image/gif", "image/png", "image/ico",
                                         "image/x-icon", "image/bmp", "image/x-bmp", "image/x-xbitmap",
                                         "image/x-win-bitmap"});
}

HTResponseObject HTImageResponseSerializer::responseObjectForResponse(const pf::net::URLResponse* response,
                                                                      const std::optional<std::string>& data,
                                                                      pf::ErrorPtr* error) const {
  if (!startDecoding(response, data, error)) return {};
  pf::ImagePtr image = inflates_ ? HTInflatedImageFromResponse(response, data, imageScale_)
                                 : (data ? HTImageFromDataAtScale(*data, imageScale_) : nullptr);
  return image ? HTResponseObject(image) : HTResponseObject();
}

std::shared_ptr<HTHTTPResponseSerializer> HTImageResponseSerializer::copy() const {
  auto c = std::make_shared<HTImageResponseSerializer>();
  c->imageScale_ = imageScale_;
  c->inflates_ = inflates_;
  return c;
}

pf::Value HTImageResponseSerializer::encodeWithCoder() const {
  pf::Value archive = HTHTTPResponseSerializer::encodeWithCoder();
  archive.set("imageScale", imageScale_);
  archive.set("automaticallyInflatesResponseImage", inflates_);
  return archive;
}

std::shared_ptr<HTImageResponseSerializer> HTImageResponseSerializer::initWithCoder(const pf::Value& archive) {
  if (!archive.isDictionary()) return nullptr;
  auto s = std::make_shared<HTImageResponseSerializer>();
  // This also clears the constructor's list of types: an archive without one accepts any type. The
  // two image settings below differ, as a missing key leaves their defaults standing.
  s->decodeBaseFrom(archive);
  if (pf::Value v = archive.get("imageScale"); v.isNumber()) s->imageScale_ = v.doubleValue();
  if (pf::Value v = archive.get("automaticallyInflatesResponseImage"); v.isNumber()) s->inflates_ = v.boolValue();
  return s;
}

}  // namespace http
