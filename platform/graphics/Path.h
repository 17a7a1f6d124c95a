// pf::Path — a vector path of lines, arcs and curves (CGPath / UIBezierPath),
// in the coordinates of whoever draws it. A value: copy freely.
#pragma once

#include <vector>

#include "platform/graphics/Geometry.h"

namespace pf {

class Path {
 public:
  enum class Op { MoveTo, LineTo, CurveTo, Close };
  struct Element {
    Op op;
    Point p[3];  // MoveTo/LineTo: p[0]; CurveTo: control 1, control 2, end
  };

  Path() = default;
  static Path rect(const Rect& r);
  static Path ellipseInRect(const Rect& r);
  static Path roundedRect(const Rect& r, double cornerRadius);
  // bezierPathWithArcCenter:radius:startAngle:endAngle:clockwise: in a
  // y-down space ("clockwise" as seen on screen).
  static Path arc(Point center, double radius, double startAngle, double endAngle, bool clockwise);

  void moveTo(Point p);
  void lineTo(Point p);
  void curveTo(Point c1, Point c2, Point end);
  void quadCurveTo(Point c, Point end);
  // Adds a line from the current point (if any) to the arc's start, then the
  // arc. Angles in radians from +x; `clockwise` in a y-down space means
  // increasing angles.
  void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
  void addRect(const Rect& r);
  void addEllipseInRect(const Rect& r);
  void addPath(const Path& other);
  void close();

  bool isEmpty() const { return elements_.empty(); }
  const std::vector<Element>& elements() const { return elements_; }
  bool hasCurrentPoint() const { return hasCurrent_; }
  Point currentPoint() const { return current_; }
  // Bounding box of all points, control points included; null when empty.
  Rect boundingBox() const;

  Path transformed(const AffineTransform& t) const;
  // The path with curves flattened into lines (tolerance in path units).
  Path flattened(double tolerance = 0.1) const;
  // Total length of the flattened path.
  double length() const;
  // The stretch between the fractions `start` and `end` of the total length
  // (a shape layer's strokeStart/strokeEnd), as open line runs.
  Path trimmed(double start, double end) const;

 private:
  std::vector<Element> elements_;
  Point current_;
  Point subpathStart_;
  bool hasCurrent_ = false;
};

}  // namespace pf
