/*
 * Implements rectangle and affine transform arithmetic, returning new values and leaving the
 * operands alone. Methods that combine or test rectangles settle null ones first, then work on
 * standardized edges, so a negative width or height stands for the same area; inset() uses the raw
 * fields instead. Translating, scaling and rotating a transform all go through concat(), whose
 * first argument acts first.
 */
#include "platform/graphics/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace pf {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}

Rect Rect::null() { return Rect(kInf, kInf, 0, 0); }

// One infinite origin coordinate is enough to be null; a zero-sized rectangle at a finite origin
// is empty but not null.
bool Rect::isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }

bool Rect::isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }

// Moves the origin to the opposite edge and flips the sign: x 10 with width -4 becomes x 6 with
// width 4.
Rect Rect::standardized() const {
  if (isNull()) return *this;
  Rect r = *this;
  if (r.size.width < 0) {
    r.origin.x += r.size.width;
    r.size.width = -r.size.width;
  }
  if (r.size.height < 0) {
    r.origin.y += r.size.height;
    r.size.height = -r.size.height;
  }
  return r;
}

double Rect::minX() const { return standardized().origin.x; }
double Rect::minY() const { return standardized().origin.y; }
double Rect::maxX() const { Rect r = standardized(); return r.origin.x + r.size.width; }
double Rect::maxY() const { Rect r = standardized(); return r.origin.y + r.size.height; }
double Rect::midX() const { Rect r = standardized(); return r.origin.x + r.size.width / 2; }
double Rect::midY() const { Rect r = standardized(); return r.origin.y + r.size.height / 2; }
double Rect::width() const { return std::fabs(size.width); }
double Rect::height() const { return std::fabs(size.height); }

Rect Rect::integral() const {
  if (isNull()) return *this;
  Rect r = standardized();
  // Rounds the edges outwards, not the size: x 0.5 with width 1 spans 0 to 2, so the width becomes
  // 2.
  double x0 = std::floor(r.origin.x), y0 = std::floor(r.origin.y);
  double x1 = std::ceil(r.origin.x + r.size.width), y1 = std::ceil(r.origin.y + r.size.height);
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::insetBy(double dx, double dy) const {
  if (isNull()) return *this;
  Rect r = standardized();
  r.origin.x += dx;
  r.origin.y += dy;
  r.size.width -= 2 * dx;
  r.size.height -= 2 * dy;
  // Only a negative size turns null: width 10 inset by 5 stays as a zero-width rectangle, inset by
  // 6 it is null.
  if (r.size.width < 0 || r.size.height < 0) return null();
  return r;
}

// Insets wider than the rectangle leave a negative size: width 10 with 6 on both sides gives -2.
Rect Rect::inset(const EdgeInsets& in) const {
  return Rect(origin.x + in.left, origin.y + in.top, size.width - (in.left + in.right),
              size.height - (in.top + in.bottom));
}

Rect Rect::offsetBy(double dx, double dy) const {
  if (isNull()) return *this;
  Rect r = standardized();
  r.origin.x += dx;
  r.origin.y += dy;
  return r;
}

Rect Rect::unionWith(const Rect& other) const {
  // Only null operands are skipped. An empty one still counts: the zero rectangle stretches the
  // result to include (0, 0).
  if (isNull()) return other.standardized();
  if (other.isNull()) return standardized();
  double x0 = std::min(minX(), other.minX()), y0 = std::min(minY(), other.minY());
  double x1 = std::max(maxX(), other.maxX()), y1 = std::max(maxY(), other.maxY());
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::intersection(const Rect& other) const {
  if (isNull() || other.isNull()) return null();
  double x0 = std::max(minX(), other.minX()), y0 = std::max(minY(), other.minY());
  double x1 = std::min(maxX(), other.maxX()), y1 = std::min(maxY(), other.maxY());
  // The comparison is strict, so touching rectangles, such as x 0 to 10 and 10 to 20, give a
  // zero-width result and not null. intersects() still says false for them, as it tests for empty.
  if (x1 < x0 || y1 < y0) return null();
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

bool Rect::contains(Point p) const {
  if (isNull()) return false;
  return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::contains(const Rect& other) const {
  if (isNull() || other.isNull()) return false;
  // Edges are inclusive here, unlike for a point, so a rectangle contains itself.
  return other.minX() >= minX() && other.maxX() <= maxX() && other.minY() >= minY() &&
         other.maxY() <= maxY();
}

bool Rect::intersects(const Rect& other) const {
  return !intersection(other).isEmpty();
}

std::string Rect::description() const {
  char buf[160];
  std::snprintf(buf, sizeof buf, "{{%g, %g}, {%g, %g}}", origin.x, origin.y, size.width, size.height);
  return buf;
}

AffineTransform AffineTransform::makeTranslation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
AffineTransform AffineTransform::makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
AffineTransform AffineTransform::makeRotation(double angle) {
  double c = std::cos(angle), s = std::sin(angle);
  return {c, s, -s, c, 0, 0};
}

// Compares exactly, so the rounding left in sin by a full turn is enough to make this false.
bool AffineTransform::isIdentity() const { return *this == AffineTransform(); }

// The matrix product t1 x t2 for row vectors. The translation of t1 passes through t2's linear
// part: moving by 10, then scaling by 2, gives tx 20.
AffineTransform AffineTransform::concat(const AffineTransform& t1, const AffineTransform& t2) {
  return {t1.a * t2.a + t1.b * t2.c,
          t1.a * t2.b + t1.b * t2.d,
          t1.c * t2.a + t1.d * t2.c,
          t1.c * t2.b + t1.d * t2.d,
          t1.tx * t2.a + t1.ty * t2.c + t2.tx,
          t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

// The new step goes first in concat, so its distance is measured in this transform's own units: a
// scale of 2 translated by 10 has tx 20, not 10.
AffineTransform AffineTransform::translated(double x, double y) const {
  return concat(makeTranslation(x, y), *this);
}
AffineTransform AffineTransform::scaled(double sx, double sy) const {
  return concat(makeScale(sx, sy), *this);
}
AffineTransform AffineTransform::rotated(double angle) const {
  return concat(makeRotation(angle), *this);
}

AffineTransform AffineTransform::inverted() const {
  double det = a * d - b * c;
  // Callers can't tell a failed inversion from the result alone; a zero scale, for example, comes
  // back as it was.
  if (det == 0 || !std::isfinite(det)) return *this;
  AffineTransform r(d / det, -b / det, -c / det, a / det, 0, 0);
  // Carries the negated translation through the inverted linear part: scale 2 with tx 10 gives
  // scale 0.5 with tx -5, which takes 20 back to 5.
  r.tx = -(tx * r.a + ty * r.c);
  r.ty = -(tx * r.b + ty * r.d);
  return r;
}

Point AffineTransform::apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }

Size AffineTransform::apply(Size s) const {
  // Signs are kept, so scaling x by -1 turns width 10 into -10.
  return {a * s.width + c * s.height, b * s.width + d * s.height};
}

Rect AffineTransform::apply(const Rect& r) const {
  if (r.isNull()) return r;
  Rect s = r.standardized();
  // Under rotation any corner can become an extreme, so all four are needed: a quarter turn of a
  // 10 x 20 rectangle at the origin spans about x -20 to 0 and y 0 to 10.
  Point pts[4] = {apply(Point(s.minX(), s.minY())), apply(Point(s.maxX(), s.minY())),
                  apply(Point(s.minX(), s.maxY())), apply(Point(s.maxX(), s.maxY()))};
  double x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
  for (const Point& p : pts) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace pf
