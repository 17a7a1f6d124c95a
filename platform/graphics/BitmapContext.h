// pf::BitmapContext — a drawing context over an RGBA bitmap (CGContext),
// backed by a cairo image surface.
//
// Two kinds, as on the platform:
//  - image contexts (UIGraphicsBeginImageContextWithOptions): a size in
//    points and a scale; origin top left, y down, one unit = one point;
//  - pixel contexts (CGBitmapContextCreate): a width and height in pixels;
//    origin bottom left, y up, one unit = one pixel.
// A context starts fully transparent; an opaque image context and the RGB
// and grey pixel contexts start black.
//
// The graphics state (transform, clip, colours, line settings, alpha, blend
// mode, antialiasing) is saved and restored as a stack. One thread uses a
// context at a time. Drawing calls are those of CoreGraphics. As on the
// platform, drawImage() (UIImage drawInRect:) assumes a y-down space and is
// upright in an image context, while drawBitmap() (CGContextDrawImage)
// assumes y-up and is upright in a pixel context; text, like drawImage,
// reads top to bottom in a y-down space.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Gradient.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Path.h"
#include "platform/graphics/TextMeasurer.h"

namespace pf {

// CGBlendMode values.
enum class BlendMode : std::int32_t {
  Normal = 0,
  Multiply = 1,
  Screen = 2,
  Overlay = 3,
  Darken = 4,
  Lighten = 5,
  ColorDodge = 6,
  ColorBurn = 7,
  SoftLight = 8,
  HardLight = 9,
  Difference = 10,
  Exclusion = 11,
  Hue = 12,
  Saturation = 13,
  Color = 14,
  Luminosity = 15,
  Clear = 16,
  Copy = 17,
  SourceIn = 18,
  SourceOut = 19,
  SourceAtop = 20,
  DestinationOver = 21,
  DestinationIn = 22,
  DestinationOut = 23,
  DestinationAtop = 24,
  XOR = 25,
  PlusDarker = 26,
  PlusLighter = 27,
};

// CGLineCap / CGLineJoin values.
enum class LineCap : std::int32_t { Butt = 0, Round = 1, Square = 2 };
enum class LineJoin : std::int32_t { Miter = 0, Round = 1, Bevel = 2 };

// CGPathDrawingMode values.
enum class PathDrawingMode : std::int32_t {
  Fill = 0,
  EOFill = 1,
  Stroke = 2,
  FillStroke = 3,
  EOFillStroke = 4,
};

// CGInterpolationQuality values (None = nearest pixel).
enum class InterpolationQuality : std::int32_t { Default = 0, None = 1, Low = 2, Medium = 4, High = 3 };

// What a pixel context stores.
enum class BitmapKind {
  RGBA,  // premultiplied RGBA (device RGB, premultiplied alpha)
  RGB,   // opaque RGB (alpha none-skip)
  Gray,  // 8-bit grey, no alpha: drawn in colour, read back as luma
};

class BitmapContext {
 public:
  // An image context of `size` points at `scale` (pixels = ceil(points x
  // scale)). Null when the pixel size is not positive or too large.
  static std::unique_ptr<BitmapContext> createImageContext(Size size, bool opaque, double scale);
  // A pixel context of width x height pixels. Null when not positive.
  static std::unique_ptr<BitmapContext> createPixelContext(int width, int height,
                                                           BitmapKind kind = BitmapKind::RGBA);
  ~BitmapContext();
  BitmapContext(const BitmapContext&) = delete;
  BitmapContext& operator=(const BitmapContext&) = delete;

  int pixelWidth() const;
  int pixelHeight() const;
  double scale() const;
  BitmapKind kind() const;
  // Points: pixel size / scale.
  Size size() const;

  // -- graphics state --
  void saveGState();
  void restoreGState();
  void translateCTM(double tx, double ty);
  void scaleCTM(double sx, double sy);
  void rotateCTM(double angle);
  void concatCTM(const AffineTransform& t);
  // User space to device pixels (y down from the top left of the bitmap).
  AffineTransform getCTM() const;
  void setFillColor(Color c);
  void setStrokeColor(Color c);
  void setLineWidth(double w);
  void setLineCap(LineCap cap);
  void setLineJoin(LineJoin join);
  void setMiterLimit(double limit);
  // Empty `lengths` switches dashing off.
  void setLineDash(double phase, const std::vector<double>& lengths);
  // Global alpha applied to everything drawn.
  void setAlpha(double alpha);
  void setBlendMode(BlendMode mode);
  void setShouldAntialias(bool on);
  void setInterpolationQuality(InterpolationQuality q);

  // -- the current path (in user space, kept through transform changes) --
  void beginPath();
  void moveTo(Point p);
  void addLineTo(Point p);
  void addCurveTo(Point c1, Point c2, Point end);
  void addQuadCurveTo(Point c, Point end);
  // CGContextAddArc: `clockwise` sweeps decreasing angles (clockwise in a
  // y-up space).
  void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
  void addRect(const Rect& r);
  void addRects(const std::vector<Rect>& rects);
  void addEllipseInRect(const Rect& r);
  void addPath(const Path& path);
  void closePath();
  bool isPathEmpty() const;

  // Paint the current path and clear it.
  void fillPath();
  void eoFillPath();
  void strokePath();
  void drawPath(PathDrawingMode mode);

  // -- shapes (leave the current path alone) --
  void fillRect(const Rect& r);
  void fillRects(const std::vector<Rect>& rects);
  void strokeRect(const Rect& r);
  // Makes the rectangle fully transparent whatever the blend mode.
  void clearRect(const Rect& r);
  void fillEllipseInRect(const Rect& r);
  void strokeEllipseInRect(const Rect& r);
  // Pairs of points, each pair one segment.
  void strokeLineSegments(const std::vector<Point>& points);

  // -- clipping (intersects; lasts until the state is restored) --
  // Clips to the current path (non-zero rule) and clears it.
  void clip();
  void eoClip();
  void clipToRect(const Rect& r);
  // CGContextClipToMask: what is drawn next is scaled by the mask's alpha
  // (its grey level when the mask is opaque), the mask stretched over `rect`
  // with its first row at the rect's min y (as drawImage). Call it between
  // saveGState and restoreGState: the masked drawing is composited when
  // that level is restored.
  void clipToMask(const Rect& rect, const BitmapRef& mask);
  // Bounding box of the clip in user space.
  Rect clipBoundingBox() const;

  // -- gradients (bounded by the clip) --
  void drawLinearGradient(const Gradient& g, Point start, Point end, std::uint32_t options);
  void drawRadialGradient(const Gradient& g, Point startCenter, double startRadius, Point endCenter,
                          double endRadius, std::uint32_t options);

  // -- images --
  // UIImage drawInRect:blendMode:alpha: (upright; resizable images keep
  // their caps; animated images draw their first frame).
  void drawImage(const Image& image, const Rect& rect, BlendMode mode = BlendMode::Normal,
                 double alpha = 1.0);
  // UIImage drawAtPoint: at the image's own size.
  void drawImage(const Image& image, Point at);
  // CGContextDrawImage: the bitmap's first row at the rect's max y in user
  // space.
  void drawBitmap(const Bitmap& bitmap, const Rect& rect);

  // -- text (Pango; colour from the attributes) --
  // Lays the text out in `rect` like a label (alignment, wrapping, line
  // limit, truncation) from its top; returns the size used.
  Size drawText(std::string_view text, const Rect& rect, const TextAttributes& attrs);
  // One line at `at` (top left of the line), unbounded.
  Size drawText(std::string_view text, Point at, const TextAttributes& attrs);

  // -- transparency layers: drawing between begin and end is composited as
  // one group with the alpha and blend mode in force at begin.
  void beginTransparencyLayer();
  void endTransparencyLayer();

  // -- results --
  // CGBitmapContextCreateImage: a snapshot of the pixels (scale 1 metadata
  // is the caller's: wrap it in Image::withBitmap with scale()).
  BitmapRef makeBitmap() const;
  // Ends the context and hands its pixels over as a bitmap: an RGBA pixel
  // context's own buffer, without a copy (other kinds as makeBitmap).
  static BitmapRef takeBitmap(std::unique_ptr<BitmapContext> ctx);
  // UIGraphicsGetImageFromCurrentImageContext: the snapshot at this
  // context's scale.
  ImagePtr makeImage() const;
  // Straight-alpha pixel at device (x, y) from the top left.
  Pixel pixelAt(int x, int y) const;
  // For Gray contexts: the luma bytes, rows from the top (CGBitmapContext's
  // own buffer for the platform's grey contexts).
  std::vector<std::uint8_t> grayBytes() const;

  // The cairo state behind the context; opaque outside this library.
  struct Impl;

 private:
  explicit BitmapContext(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend struct BitmapContextAccess;
};

// The per-thread stack of current contexts (UIGraphicsPushContext /
// UIGraphicsGetCurrentContext) and the image-context shorthands on top of it.
// The stack does not own pushed contexts; image contexts begun here are owned
// by the stack until endImageContext().
BitmapContext* currentContext();
void pushContext(BitmapContext* ctx);
void popContext();
// UIGraphicsBeginImageContextWithOptions: scale 0 or less means the main
// screen's scale (setMainScreenScale, 1.0 until set). A failed creation
// pushes nothing and currentContext() stays as it was.
void beginImageContext(Size size, bool opaque, double scale);
ImagePtr imageFromCurrentImageContext();
void endImageContext();
// What beginImageContext takes for scale 0; the screen sets it.
void setMainScreenScale(double scale);
double mainScreenScale();

}  // namespace pf
