// Geometry of drawing and layout: points, sizes, rectangles, edge insets,
// offsets and affine transforms, in points (doubles), y growing downwards in
// view space.
//
// Plain values, safe to copy between threads. The rectangle helpers follow
// the platform's rules: a rectangle with a negative width or height is
// standardised before it is combined or tested, and the null rectangle (what
// the intersection of two disjoint rectangles gives) is distinct from the
// zero rectangle.
#pragma once

#include <string>

namespace pf {

struct Point {
  double x = 0;
  double y = 0;

  constexpr Point() = default;
  constexpr Point(double px, double py) : x(px), y(py) {}
  static constexpr Point zero() { return {}; }
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;

  constexpr Size() = default;
  constexpr Size(double w, double h) : width(w), height(h) {}
  static constexpr Size zero() { return {}; }
  bool operator==(const Size&) const = default;
};

// Distances inward from each edge (UIEdgeInsets); negative values grow.
struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;

  constexpr EdgeInsets() = default;
  constexpr EdgeInsets(double t, double l, double b, double r) : top(t), left(l), bottom(b), right(r) {}
  static constexpr EdgeInsets zero() { return {}; }
  bool operator==(const EdgeInsets&) const = default;
};

// A horizontal and vertical adjustment (UIOffset).
struct Offset {
  double horizontal = 0;
  double vertical = 0;

  constexpr Offset() = default;
  constexpr Offset(double h, double v) : horizontal(h), vertical(v) {}
  static constexpr Offset zero() { return {}; }
  bool operator==(const Offset&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  constexpr Rect() = default;
  constexpr Rect(Point o, Size s) : origin(o), size(s) {}
  constexpr Rect(double x, double y, double w, double h) : origin(x, y), size(w, h) {}
  static constexpr Rect zero() { return {}; }
  // The rectangle at infinity: the empty result of an intersection.
  static Rect null();
  bool operator==(const Rect&) const = default;

  bool isNull() const;
  // True for the null rectangle and for a zero width or height.
  bool isEmpty() const;

  // Extremes and middles of the standardised rectangle.
  double minX() const;
  double midX() const;
  double maxX() const;
  double minY() const;
  double midY() const;
  double maxY() const;
  double width() const;   // absolute
  double height() const;  // absolute

  // Same area, non-negative width and height.
  Rect standardized() const;
  // Smallest rectangle of whole numbers that contains this one.
  Rect integral() const;
  // Shrinks by dx on the left and right and dy on top and bottom (negative
  // values grow); null when the result has a negative size.
  Rect insetBy(double dx, double dy) const;
  // Shrinks by the insets (UIEdgeInsetsInsetRect: no standardising, no null).
  Rect inset(const EdgeInsets& insets) const;
  Rect offsetBy(double dx, double dy) const;
  // Smallest rectangle containing both; a null operand is ignored.
  Rect unionWith(const Rect& other) const;
  // Common area; null when the two do not overlap.
  Rect intersection(const Rect& other) const;
  // Half-open containment: the max edges are outside.
  bool contains(Point p) const;
  bool contains(const Rect& other) const;
  // True when the common area is not empty (touching edges do not count).
  bool intersects(const Rect& other) const;

  // "{{x, y}, {w, h}}", as the platform prints a rectangle.
  std::string description() const;
};

// An affine map [a b 0; c d 0; tx ty 1] applied to row vectors:
// x' = a x + c y + tx, y' = b x + d y + ty (CGAffineTransform).
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  constexpr AffineTransform() = default;
  constexpr AffineTransform(double pa, double pb, double pc, double pd, double ptx, double pty)
      : a(pa), b(pb), c(pc), d(pd), tx(ptx), ty(pty) {}
  static constexpr AffineTransform identity() { return {}; }
  static AffineTransform makeTranslation(double tx, double ty);
  static AffineTransform makeScale(double sx, double sy);
  // Angle in radians; positive turns from +x towards +y.
  static AffineTransform makeRotation(double angle);
  bool operator==(const AffineTransform&) const = default;

  bool isIdentity() const;
  // `first` applied, then `then` (CGAffineTransformConcat(first, then)).
  static AffineTransform concat(const AffineTransform& first, const AffineTransform& then);
  // The translation/scale/rotation applied first, then this transform
  // (CGAffineTransformTranslate/Scale/Rotate).
  AffineTransform translated(double tx, double ty) const;
  AffineTransform scaled(double sx, double sy) const;
  AffineTransform rotated(double angle) const;
  // The inverse; this transform unchanged when it cannot be inverted.
  AffineTransform inverted() const;

  Point apply(Point p) const;
  // Applies the linear part only (no translation).
  Size apply(Size s) const;
  // Bounding box of the transformed corners.
  Rect apply(const Rect& r) const;
};

}  // namespace pf
