/*
 * Makes image values from bitmaps, data, files or frame lists, and derives new ones from them. The
 * factories and copying methods fill in a PlainImage before handing it out as a pointer to const,
 * so an image does not change once shared. Scaling and tinting redraw through a BitmapContext,
 * while encoding first turns the pixels upright with orientedBitmap. Derived images read their
 * source through the virtual queries, so a subclass's own answers are used.
 */
#include "platform/graphics/Image.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>

#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/internal/ImageInternal.h"
#include "platform/graphics/internal/Pixels.h"

namespace pf {

namespace {

// An image value whose fields the factories fill in.
class PlainImage : public Image {
 public:
  // Opens the protected base constructor to std::make_shared; the remaining fields are set by
  // Image's own members.
  PlainImage(BitmapRef bitmap, double scale, ImageOrientation orientation)
      : Image(std::move(bitmap), scale, orientation) {}
};

// True for the orientations that include a quarter turn, where the shown width is the stored
// height.
bool swapsSides(ImageOrientation o) {
  return o == ImageOrientation::Left || o == ImageOrientation::Right || o == ImageOrientation::LeftMirrored ||
         o == ImageOrientation::RightMirrored;
}

double scaleFromFileName(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  std::string lower;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes of a non-ASCII name can be.
  for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower.size() >= 3 && lower.compare(lower.size() - 3, 3, "@2x") == 0) return 2.0;
  if (lower.size() >= 3 && lower.compare(lower.size() - 3, 3, "@3x") == 0) return 3.0;
  return 1.0;
}

}  // namespace

// Zero, negative, NaN and infinite scales become 1, so size() can divide by the stored scale.
Image::Image(BitmapRef bitmap, double scale, ImageOrientation orientation)
    : bitmap_(std::move(bitmap)), scale_(scale > 0 && std::isfinite(scale) ? scale : 1.0), orientation_(orientation) {}

ImagePtr Image::withBitmap(BitmapRef bitmap, double scale, ImageOrientation orientation) {
  if (!bitmap) return nullptr;
  return std::make_shared<PlainImage>(std::move(bitmap), scale, orientation);
}

ImagePtr Image::withData(const ImageData& data, double scale) { return withBitmap(decodeImage(data), scale); }

ImagePtr Image::withContentsOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  ImageData data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return withData(data, scaleFromFileName(path));
}

ImagePtr Image::animated(std::vector<ImagePtr> frames, double duration) {
  // Nulls go first, so that front() below is a real image; a list of nothing but nulls counts as
  // empty.
  frames.erase(std::remove(frames.begin(), frames.end(), nullptr), frames.end());
  if (frames.empty()) return nullptr;
  auto img = std::make_shared<PlainImage>(frames.front()->bitmap(), frames.front()->scale(),
                                          frames.front()->orientation());
  img->frames_ = std::move(frames);
  img->duration_ = duration;
  return img;
}

// A 200 x 100 pixel bitmap at scale 2 is 100 x 50 points, or 50 x 100 when the orientation is
// Right. Without a bitmap the size is the default one.
Size Image::size() const {
  BitmapRef b = bitmap();
  if (!b) return {};
  const double s = scale();
  Size px(b->width() / s, b->height() / s);
  return swapsSides(orientation()) ? Size(px.height, px.width) : px;
}

BitmapRef Image::bitmap() const { return bitmap_; }
double Image::scale() const { return scale_; }
ImageOrientation Image::orientation() const { return orientation_; }
const std::vector<ImagePtr>& Image::images() const { return frames_; }
double Image::duration() const { return duration_; }
bool Image::isResizable() const { return resizable_; }

ImagePtr Image::withRenderingMode(ImageRenderingMode mode) const {
  // The copy is a plain image holding the answers of the moment, even when this object is a
  // subclass that works them out itself.
  auto img = std::make_shared<PlainImage>(bitmap(), scale(), orientation());
  img->renderingMode_ = mode;
  img->capInsets_ = capInsets_;
  img->resizingMode_ = resizingMode_;
  img->resizable_ = resizable_;
  img->frames_ = images();
  img->duration_ = duration();
  return img;
}

ImagePtr Image::resizable(const EdgeInsets& capInsets, ImageResizingMode mode) const {
  auto img = std::make_shared<PlainImage>(bitmap(), scale(), orientation());
  // Caps larger than the image are cut back so the parts never overlap.
  const Size s = size();
  EdgeInsets in = capInsets;
  // Left and top are settled first and the opposite caps get what remains: at width 10, caps of 8
  // and 5 become 8 and 2. This order also keeps each upper bound from going below 0, as std::clamp
  // needs.
  in.left = std::clamp(in.left, 0.0, s.width);
  in.right = std::clamp(in.right, 0.0, s.width - in.left);
  in.top = std::clamp(in.top, 0.0, s.height);
  in.bottom = std::clamp(in.bottom, 0.0, s.height - in.top);
  img->renderingMode_ = renderingMode_;
  img->capInsets_ = in;
  img->resizingMode_ = mode;
  img->resizable_ = true;
  return img;
}

ImagePtr Image::scaledToSize(Size target) const {
  auto ctx = BitmapContext::createImageContext(target, false, scale());
  if (!ctx) return nullptr;
  ctx->drawImage(*this, Rect(Point(), target));
  return ctx->makeImage();
}

ImagePtr Image::tinted(Color color) const {
  const Size s = size();
  auto ctx = BitmapContext::createImageContext(s, false, scale());
  if (!ctx) return nullptr;
  const Rect r(Point(), s);
  // The image has to be drawn before the fill: source-in keeps the colour only in proportion to
  // the alpha already there, so a half-transparent pixel takes an opaque tint at half strength.
  ctx->drawImage(*this, r);
  ctx->setFillColor(color);
  ctx->setBlendMode(BlendMode::SourceIn);
  ctx->fillRect(r);
  ImagePtr out = ctx->makeImage();
  // The context's image is a new one, so this image's rendering mode is put back on it.
  return out ? out->withRenderingMode(renderingMode_) : nullptr;
}

ImageData Image::pngData() const {
  // The encoder gets a bitmap without an orientation, so the turn has to be in the pixels.
  BitmapRef b = gfx::orientedBitmap(*this);
  return b ? encodePNG(*b) : ImageData{};
}

ImageData Image::jpegData(double quality) const {
  BitmapRef b = gfx::orientedBitmap(*this);
  return b ? encodeJPEG(*b, quality) : ImageData{};
}

namespace gfx {

// Returns the stored bitmap itself, uncopied, when it is already upright, and null when there is
// none. Otherwise it walks the output and looks up the source of each pixel, so no output pixel is
// missed.
BitmapRef orientedBitmap(const Image& image) {
  BitmapRef b = image.bitmap();
  const ImageOrientation o = image.orientation();
  if (!b || o == ImageOrientation::Up) return b;
  const int w = b->width(), h = b->height();
  const bool swap = swapsSides(o);
  const int ow = swap ? h : w, oh = swap ? w : h;
  const int stride = strideFor(ow);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * oh);
  for (int y = 0; y < oh; ++y) {
    for (int x = 0; x < ow; ++x) {
      // (sx, sy): the stored pixel shown at (x, y).
      int sx = x, sy = y;
      // With a stored 4 x 2 bitmap, Right gives a 2 x 4 result whose (0, 0) comes from stored (0,
      // 1), the bottom left corner; Left takes it from (3, 0), the top right.
      switch (o) {
        case ImageOrientation::Down: sx = w - 1 - x; sy = h - 1 - y; break;
        case ImageOrientation::Left: sx = w - 1 - y; sy = x; break;
        case ImageOrientation::Right: sx = y; sy = h - 1 - x; break;
        case ImageOrientation::UpMirrored: sx = w - 1 - x; break;
        case ImageOrientation::DownMirrored: sy = h - 1 - y; break;
        case ImageOrientation::LeftMirrored: sx = w - 1 - y; sy = h - 1 - x; break;
        case ImageOrientation::RightMirrored: sx = y; sy = x; break;
        case ImageOrientation::Up: break;
      }
      std::uint32_t word = wordAt(b->data(), b->stride(), sx, sy);
      std::memcpy(pixels.data() + static_cast<std::size_t>(stride) * y + 4 * static_cast<std::size_t>(x), &word, 4);
    }
  }
  return std::make_shared<Bitmap>(ow, oh, stride, std::move(pixels), b->bitsPerComponent(), b->colorModel(),
                                  b->alphaInfo());
}

}  // namespace gfx
}  // namespace pf
