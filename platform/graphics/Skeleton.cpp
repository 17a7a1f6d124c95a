// Placeholder bodies while the library is being filled in.
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/FakeImageSource.h"
#include "platform/graphics/ImageSource.h"

namespace pf {

// An empty name is replaced by "System"; other names and the size are passed on unchecked.
Font Font::withName(const std::string& name, double size) { return Font(name.empty() ? "System" : name, size); }
// The three metrics come from whichever measurer is installed at the time of the call, so the same
// font can give other numbers after TextMeasurer::install.
double Font::lineHeight() const { return TextMeasurer::current().lineHeight(*this); }
double Font::ascender() const { return TextMeasurer::current().ascender(*this); }
double Font::descender() const { return TextMeasurer::current().descender(*this); }
// With these answers describe() in PangoText.cpp picks normal weight and upright style, whatever
// the font was created with.
bool Font::isBold() const { return false; }
bool Font::isItalic() const { return false; }
// A fixed family, independent of the name given to withName.
std::string Font::familyName() const { return "DejaVu Sans"; }

namespace {
// Shared by the whole process and empty until current() or install() fills it.
std::shared_ptr<TextMeasurer> g_measurer;
}
// Creates the fixed-width fallback on first use, so callers need no setup and always get an
// object. The reference points into g_measurer: once install() replaces the measurer, an earlier
// reference is valid only if someone else still owns the old one.
TextMeasurer& TextMeasurer::current() {
  if (!g_measurer) g_measurer = std::make_shared<FixedWidthTextMeasurer>(8, 17);
  return *g_measurer;
}
// Takes a share in the measurer and gives up the previous one. Installing null is allowed and
// brings back the fallback at the next current().
void TextMeasurer::install(std::shared_ptr<TextMeasurer> m) { g_measurer = std::move(m); }
// Must be a complete type before the constructor and destructor below are defaulted, because an
// owning pointer to it may have to be destroyed there.
struct PangoTextMeasurer::Impl {};
PangoTextMeasurer::PangoTextMeasurer() = default;
PangoTextMeasurer::~PangoTextMeasurer() = default;
// This and the three metrics below return constants and do not touch impl_.
Size PangoTextMeasurer::measure(std::string_view, const TextAttributes&, Size, std::uint32_t) { return {}; }
double PangoTextMeasurer::lineHeight(const Font&) { return 0; }
double PangoTextMeasurer::ascender(const Font&) { return 0; }
double PangoTextMeasurer::descender(const Font&) { return 0; }
Size FixedWidthTextMeasurer::measure(std::string_view, const TextAttributes&, Size, std::uint32_t) { return {}; }
// Passes no constraint and no options. For a measurer that reads options as the one in
// PangoText.cpp does, that means unwrapped text, broken only at its own line breaks.
Size measureText(std::string_view text, const TextAttributes& attrs) {
  return TextMeasurer::current().measure(text, attrs, Size(), 0);
}
// Puts the measured size at a default Point. The parameters come in another order than those of
// measure(), where the attributes stand before the constraint, so take care when forwarding.
Rect boundingRectForText(std::string_view text, Size constraint, std::uint32_t options, const TextAttributes& attrs) {
  return Rect(Point(), TextMeasurer::current().measure(text, attrs, constraint, options));
}

// A null BitmapRef means no bitmap was made; decodePNG in PngCodec.cpp tests for it before adding
// metadata, and other callers need the same test.
BitmapRef Bitmap::fromPixels(int, int, PixelFormat, const std::uint8_t*, std::size_t, std::size_t) { return nullptr; }
BitmapRef Bitmap::filled(int, int, Color) { return nullptr; }
// True selects the four-channel branch in encodePNG, which keeps the alpha byte.
bool Bitmap::hasAlpha() const { return true; }
Pixel Bitmap::pixelAt(int, int) const { return {}; }
std::vector<std::uint8_t> Bitmap::rgbaBytes() const { return {}; }
std::vector<std::uint8_t> Bitmap::grayBytes() const { return {}; }
BitmapRef Bitmap::cropped(const Rect&) const { return nullptr; }
// Stores the values as given, without checking that the buffer matches stride and height, so the
// caller must make them agree. The pixels are taken by value and moved, which spares a copy when
// the caller moves them in.
Bitmap::Bitmap(int width, int height, int stride, std::vector<std::uint8_t> pixels, int bpc, ColorModel model,
               AlphaInfo alpha)
    : width_(width), height_(height), stride_(stride), pixels_(std::move(pixels)), bitsPerComponent_(bpc),
      colorModel_(model), alphaInfo_(alpha) {}
BitmapRef Bitmap::withMetadata(int, ColorModel, AlphaInfo) const { return nullptr; }

std::string imageTypeOfData(const ImageData&) { return ""; }
// Plain equality, case included: a type conforms to itself but not to a broader type that would
// contain it.
bool typeConformsTo(const std::string& type, const std::string& conformsTo) { return type == conformsTo; }
BitmapRef decodeImage(const ImageData&) { return nullptr; }
BitmapRef decodePNG(const ImageData&) { return nullptr; }
BitmapRef decodeJPEG(const ImageData&) { return nullptr; }
ImageData encodePNG(const Bitmap&) { return {}; }
ImageData encodeJPEG(const Bitmap&, double) { return {}; }

// The factories and the methods deriving a new image return null, so a result must be tested
// before use.
ImagePtr Image::withBitmap(BitmapRef, double, ImageOrientation) { return nullptr; }
ImagePtr Image::withData(const ImageData&, double) { return nullptr; }
ImagePtr Image::withContentsOfFile(const std::string&) { return nullptr; }
ImagePtr Image::animated(std::vector<ImagePtr>, double) { return nullptr; }
Size Image::size() const { return {}; }
// The accessors that read fields give back what the constructor stored; the bitmap is returned as
// another reference, and may be null.
BitmapRef Image::bitmap() const { return bitmap_; }
double Image::scale() const { return scale_; }
ImageOrientation Image::orientation() const { return orientation_; }
const std::vector<ImagePtr>& Image::images() const { return frames_; }
double Image::duration() const { return duration_; }
bool Image::isResizable() const { return resizable_; }
ImagePtr Image::withRenderingMode(ImageRenderingMode) const { return nullptr; }
ImagePtr Image::resizable(const EdgeInsets&, ImageResizingMode) const { return nullptr; }
ImagePtr Image::scaledToSize(Size) const { return nullptr; }
ImagePtr Image::tinted(Color) const { return nullptr; }
ImageData Image::pngData() const { return {}; }
ImageData Image::jpegData(double) const { return {}; }
// Takes the bitmap by value and moves it, so a caller that gives up its reference pays for no
// extra count. Frames, duration and the resizable flag are not set here and keep their defaults.
Image::Image(BitmapRef bitmap, double scale, ImageOrientation orientation)
    : bitmap_(std::move(bitmap)), scale_(scale), orientation_(orientation) {}

Path Path::rect(const Rect&) { return {}; }
Path Path::ellipseInRect(const Rect&) { return {}; }
Path Path::roundedRect(const Rect&, double) { return {}; }
Path Path::arc(Point, double, double, double, bool) { return {}; }
// The building methods append nothing, so a path made through them stays empty, and boundingBox()
// answers with the null rectangle that Path.cpp also gives for an empty path.
void Path::moveTo(Point) {}
void Path::lineTo(Point) {}
void Path::curveTo(Point, Point, Point) {}
void Path::quadCurveTo(Point, Point) {}
void Path::addArc(Point, double, double, double, bool) {}
void Path::addRect(const Rect&) {}
void Path::addEllipseInRect(const Rect&) {}
void Path::addPath(const Path&) {}
void Path::close() {}
Rect Path::boundingBox() const { return Rect::null(); }
// Returns a copy, so the result can be changed without affecting this path.
Path Path::transformed(const AffineTransform&) const { return *this; }
Path Path::flattened(double) const { return *this; }
double Path::length() const { return 0; }
Path Path::trimmed(double, double) const { return *this; }

// Has to be complete before the constructor and destructor below, since std::unique_ptr needs the
// full type to delete it.
struct BitmapContext::Impl {};
// Neither factory creates a context, so callers must check for null before drawing.
std::unique_ptr<BitmapContext> BitmapContext::createImageContext(Size, bool, double) { return nullptr; }
std::unique_ptr<BitmapContext> BitmapContext::createPixelContext(int, int, BitmapKind) { return nullptr; }
BitmapContext::BitmapContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BitmapContext::~BitmapContext() = default;
int BitmapContext::pixelWidth() const { return 0; }
int BitmapContext::pixelHeight() const { return 0; }
double BitmapContext::scale() const { return 1; }
BitmapKind BitmapContext::kind() const { return BitmapKind::RGBA; }
Size BitmapContext::size() const { return {}; }
// Saving and restoring keep no stack, so the calls need not balance here, and getCTM() gives the
// default transform whatever was concatenated.
void BitmapContext::saveGState() {}
void BitmapContext::restoreGState() {}
void BitmapContext::translateCTM(double, double) {}
void BitmapContext::scaleCTM(double, double) {}
void BitmapContext::rotateCTM(double) {}
void BitmapContext::concatCTM(const AffineTransform&) {}
AffineTransform BitmapContext::getCTM() const { return {}; }
void BitmapContext::setFillColor(Color) {}
void BitmapContext::setStrokeColor(Color) {}
void BitmapContext::setLineWidth(double) {}
void BitmapContext::setLineCap(LineCap) {}
void BitmapContext::setLineJoin(LineJoin) {}
void BitmapContext::setMiterLimit(double) {}
void BitmapContext::setLineDash(double, const std::vector<double>&) {}
void BitmapContext::setAlpha(double) {}
void BitmapContext::setBlendMode(BlendMode) {}
void BitmapContext::setShouldAntialias(bool) {}
void BitmapContext::setInterpolationQuality(InterpolationQuality) {}
// Nothing is recorded by the path methods, which agrees with isPathEmpty() returning true.
void BitmapContext::beginPath() {}
void BitmapContext::moveTo(Point) {}
void BitmapContext::addLineTo(Point) {}
void BitmapContext::addCurveTo(Point, Point, Point) {}
void BitmapContext::addQuadCurveTo(Point, Point) {}
void BitmapContext::addArc(Point, double, double, double, bool) {}
void BitmapContext::addRect(const Rect&) {}
void BitmapContext::addRects(const std::vector<Rect>&) {}
void BitmapContext::addEllipseInRect(const Rect&) {}
void BitmapContext::addPath(const Path&) {}
void BitmapContext::closePath() {}
bool BitmapContext::isPathEmpty() const { return true; }
void BitmapContext::fillPath() {}
void BitmapContext::eoFillPath() {}
void BitmapContext::strokePath() {}
void BitmapContext::drawPath(PathDrawingMode) {}
void BitmapContext::fillRect(const Rect&) {}
void BitmapContext::fillRects(const std::vector<Rect>&) {}
void BitmapContext::strokeRect(const Rect&) {}
void BitmapContext::clearRect(const Rect&) {}
void BitmapContext::fillEllipseInRect(const Rect&) {}
void BitmapContext::strokeEllipseInRect(const Rect&) {}
void BitmapContext::strokeLineSegments(const std::vector<Point>&) {}
void BitmapContext::clip() {}
void BitmapContext::eoClip() {}
void BitmapContext::clipToRect(const Rect&) {}
void BitmapContext::clipToMask(const Rect&, const BitmapRef&) {}
Rect BitmapContext::clipBoundingBox() const { return {}; }
void BitmapContext::drawLinearGradient(const Gradient&, Point, Point, std::uint32_t) {}
void BitmapContext::drawRadialGradient(const Gradient&, Point, double, Point, double, std::uint32_t) {}
void BitmapContext::drawImage(const Image&, const Rect&, BlendMode, double) {}
void BitmapContext::drawImage(const Image&, Point) {}
void BitmapContext::drawBitmap(const Bitmap&, const Rect&) {}
// Returns the empty size that drawLayout in PangoText.cpp also gives for empty text.
Size BitmapContext::drawText(std::string_view, const Rect&, const TextAttributes&) { return {}; }
Size BitmapContext::drawText(std::string_view, Point, const TextAttributes&) { return {}; }
void BitmapContext::beginTransparencyLayer() {}
void BitmapContext::endTransparencyLayer() {}
BitmapRef BitmapContext::makeBitmap() const { return nullptr; }
ImagePtr BitmapContext::makeImage() const { return nullptr; }
Pixel BitmapContext::pixelAt(int, int) const { return {}; }
std::vector<std::uint8_t> BitmapContext::grayBytes() const { return {}; }

// Stays null whatever was pushed, so code that draws into the current context has to test it
// first.
BitmapContext* currentContext() { return nullptr; }
void pushContext(BitmapContext*) {}
void popContext() {}
void beginImageContext(Size, bool, double) {}
ImagePtr imageFromCurrentImageContext() { return nullptr; }
void endImageContext() {}
void setMainScreenScale(double) {}
// One pixel per unit, the neutral factor; a value given to setMainScreenScale is not kept.
double mainScreenScale() { return 1; }

ImageSourcePtr ImageSource::createWithData(const ImageData&) { return nullptr; }
// Appends, so a frame's index is the order in which it was added. The two optional values go into
// the GIF properties as they come: a missing one stays missing rather than being replaced by a
// number. The bitmap is moved in and may be null.
void FakeImageSource::addFrame(BitmapRef bitmap, std::optional<double> d, std::optional<double> u) {
  frames_.push_back(Frame{std::move(bitmap), GIFFrameProperties{d, u}});
}
int FakeImageSource::imagesMade(std::size_t) const { return 0; }
int FakeImageSource::totalImagesMade() const { return 0; }
ImageSourceProperties FakeImageSource::properties() const { return {}; }
ImageFrameProperties FakeImageSource::propertiesAtIndex(std::size_t) const { return {}; }
BitmapRef FakeImageSource::createImageAtIndex(std::size_t) const { return nullptr; }

}  // namespace pf
