/*
 * Builds vector paths as a flat list of move, line, cubic and close elements, and measures,
 * converts and cuts them. Every shape, arcs and quadratic curves included, is reduced to moveTo,
 * lineTo, curveTo and close, which append the elements and keep the current point and subpath
 * start in step. length and trimmed both walk the flattened path with the same default tolerance,
 * so a fraction of the length means the same place in both.
 */
#include "platform/graphics/Path.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pf {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
// Control distance of a cubic approximating a quarter circle, per radius.
constexpr double kQuarterArc = 0.5522847498307936;

Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
double dist(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

}  // namespace

Path Path::rect(const Rect& r) {
  Path p;
  p.addRect(r);
  return p;
}

Path Path::ellipseInRect(const Rect& r) {
  Path p;
  p.addEllipseInRect(r);
  return p;
}

Path Path::roundedRect(const Rect& rect, double radius) {
  Rect r = rect.standardized();
  // Standardizing first keeps the upper bound from being negative, as std::clamp requires. A 100
  // by 40 rectangle with radius 30 gets 20, which turns its short sides into half circles.
  double rad = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
  Path p;
  if (rad <= 0) {
    p.addRect(r);
    return p;
  }
  const double pi = std::numbers::pi;
  p.moveTo(Point(r.minX() + rad, r.minY()));
  p.lineTo(Point(r.maxX() - rad, r.minY()));
  // Each arc starts where the line before it ended, so the line addArc puts in front of it has no
  // length. With y pointing down, -pi / 2 is the top of the corner circle.
  p.addArc(Point(r.maxX() - rad, r.minY() + rad), rad, -pi / 2, 0, true);
  p.lineTo(Point(r.maxX(), r.maxY() - rad));
  p.addArc(Point(r.maxX() - rad, r.maxY() - rad), rad, 0, pi / 2, true);
  p.lineTo(Point(r.minX() + rad, r.maxY()));
  p.addArc(Point(r.minX() + rad, r.maxY() - rad), rad, pi / 2, pi, true);
  p.lineTo(Point(r.minX(), r.minY() + rad));
  p.addArc(Point(r.minX() + rad, r.minY() + rad), rad, pi, 3 * pi / 2, true);
  p.close();
  return p;
}

Path Path::arc(Point center, double radius, double startAngle, double endAngle, bool clockwise) {
  Path p;
  p.addArc(center, radius, startAngle, endAngle, clockwise);
  return p;
}

void Path::moveTo(Point p) {
  elements_.push_back({Op::MoveTo, {p, {}, {}}});
  current_ = subpathStart_ = p;
  hasCurrent_ = true;
}

void Path::lineTo(Point p) {
  if (!hasCurrent_) {
    moveTo(p);
    return;
  }
  elements_.push_back({Op::LineTo, {p, {}, {}}});
  current_ = p;
}

void Path::curveTo(Point c1, Point c2, Point end) {
  // With no current point the curve starts at its own first control point.
  if (!hasCurrent_) moveTo(c1);
  elements_.push_back({Op::CurveTo, {c1, c2, end}});
  current_ = end;
}

void Path::quadCurveTo(Point c, Point end) {
  if (!hasCurrent_) moveTo(c);
  Point s = current_;
  // Raises the quadratic to an equal cubic, with controls two thirds of the way from each end to
  // c. From (0,0) through c (3,3) to (6,0) they are (2,2) and (4,2).
  curveTo(lerp(s, c, 2.0 / 3.0), lerp(end, c, 2.0 / 3.0), end);
}

void Path::addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise) {
  double sweep = endAngle - startAngle;
  // Only a sweep against the requested direction is wrapped. Clockwise from 3 pi / 2 to 0 gives -3
  // pi / 2, which becomes pi / 2, while 0 to 2 pi already agrees and stays a full circle.
  if (clockwise && sweep < 0) {
    sweep = std::fmod(sweep, kTwoPi);
    if (sweep < 0) sweep += kTwoPi;
  } else if (!clockwise && sweep > 0) {
    sweep = std::fmod(sweep, kTwoPi);
    if (sweep > 0) sweep -= kTwoPi;
  }
  auto at = [&](double a) { return Point(center.x + radius * std::cos(a), center.y + radius * std::sin(a)); };
  Point start = at(startAngle);
  if (hasCurrent_) {
    lineTo(start);
  } else {
    moveTo(start);
  }
  if (sweep == 0 || radius == 0) return;
  // Each cubic covers at most a quarter turn. The small subtraction keeps an exact quarter,
  // slightly off through rounding, from being split in two; three eighths of a turn gives 1.5 and
  // so 2 segments.
  const int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (std::numbers::pi / 2) - 1e-9)));
  const double step = sweep / segments;
  // For a quarter turn this is about 0.5523, the same as kQuarterArc. A negative step makes it
  // negative, which turns the tangents round for counterclockwise arcs.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  double a = startAngle;
  for (int i = 0; i < segments; ++i) {
    const double b = a + step;
    Point p0 = at(a), p3 = at(b);
    Point c1(p0.x - k * radius * std::sin(a), p0.y + k * radius * std::cos(a));
    Point c2(p3.x + k * radius * std::sin(b), p3.y - k * radius * std::cos(b));
    curveTo(c1, c2, p3);
    a = b;
  }
}

void Path::addRect(const Rect& rect) {
  Rect r = rect.standardized();
  moveTo(Point(r.minX(), r.minY()));
  lineTo(Point(r.maxX(), r.minY()));
  lineTo(Point(r.maxX(), r.maxY()));
  lineTo(Point(r.minX(), r.maxY()));
  close();
}

// Four cubics from the rightmost point towards larger y, with separate control distances because
// the two radii may differ.
void Path::addEllipseInRect(const Rect& rect) {
  Rect r = rect.standardized();
  const double rx = r.width() / 2, ry = r.height() / 2, cx = r.midX(), cy = r.midY();
  const double kx = rx * kQuarterArc, ky = ry * kQuarterArc;
  moveTo(Point(cx + rx, cy));
  curveTo(Point(cx + rx, cy + ky), Point(cx + kx, cy + ry), Point(cx, cy + ry));
  curveTo(Point(cx - kx, cy + ry), Point(cx - rx, cy + ky), Point(cx - rx, cy));
  curveTo(Point(cx - rx, cy - ky), Point(cx - kx, cy - ry), Point(cx, cy - ry));
  curveTo(Point(cx + kx, cy - ry), Point(cx + rx, cy - ky), Point(cx + rx, cy));
  close();
}

// Replays the elements through the public methods rather than copying the list, so the current
// point and subpath start stay right for whatever is added next.
void Path::addPath(const Path& other) {
  for (const Element& e : other.elements_) {
    switch (e.op) {
      case Op::MoveTo: moveTo(e.p[0]); break;
      case Op::LineTo: lineTo(e.p[0]); break;
      case Op::CurveTo: curveTo(e.p[0], e.p[1], e.p[2]); break;
      case Op::Close: close(); break;
    }
  }
}

void Path::close() {
  if (!hasCurrent_) return;
  elements_.push_back({Op::Close, {}});
  // The current point returns to the subpath's start and stays valid, so a lineTo after closing
  // continues from there.
  current_ = subpathStart_;
}

Rect Path::boundingBox() const {
  bool any = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  auto add = [&](Point p) {
    // The first point seeds all four bounds; starting from the zeros would pull the origin into
    // every box.
    if (!any) {
      x0 = x1 = p.x;
      y0 = y1 = p.y;
      any = true;
    }
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  };
  for (const Element& e : elements_) {
    // A close element carries only default points, which must not widen the box.
    if (e.op == Op::Close) continue;
    add(e.p[0]);
    if (e.op == Op::CurveTo) {
      add(e.p[1]);
      add(e.p[2]);
    }
  }
  return any ? Rect(x0, y0, x1 - x0, y1 - y0) : Rect::null();
}

// An affine map of the control points gives exactly the mapped curve, so nothing needs flattening.
Path Path::transformed(const AffineTransform& t) const {
  Path out;
  for (const Element& e : elements_) {
    switch (e.op) {
      case Op::MoveTo: out.moveTo(t.apply(e.p[0])); break;
      case Op::LineTo: out.lineTo(t.apply(e.p[0])); break;
      case Op::CurveTo: out.curveTo(t.apply(e.p[0]), t.apply(e.p[1]), t.apply(e.p[2])); break;
      case Op::Close: out.close(); break;
    }
  }
  return out;
}

Path Path::flattened(double tolerance) const {
  if (tolerance <= 0) tolerance = 0.1;
  Path out;
  Point cur;
  for (const Element& e : elements_) {
    switch (e.op) {
      case Op::MoveTo: out.moveTo(e.p[0]); cur = e.p[0]; break;
      case Op::LineTo: out.lineTo(e.p[0]); cur = e.p[0]; break;
      case Op::Close: out.close(); cur = out.currentPoint(); break;
      case Op::CurveTo: {
        const double poly = dist(cur, e.p[0]) + dist(e.p[0], e.p[1]) + dist(e.p[1], e.p[2]);
        // The control polygon is never shorter than the curve, so its length sets the number of
        // lines: length 10 at tolerance 0.1 gives 4 * sqrt(100) = 40, held between 4 and 512.
        const int n = std::clamp(static_cast<int>(std::ceil(4 * std::sqrt(poly / tolerance))), 4, 512);
        for (int i = 1; i <= n; ++i) {
          const double t = static_cast<double>(i) / n, u = 1 - t;
          Point p(u * u * u * cur.x + 3 * u * u * t * e.p[0].x + 3 * u * t * t * e.p[1].x + t * t * t * e.p[2].x,
                  u * u * u * cur.y + 3 * u * u * t * e.p[0].y + 3 * u * t * t * e.p[1].y + t * t * t * e.p[2].y);
          // The last point is taken from the element itself, so rounding cannot leave a gap before
          // the next one.
          out.lineTo(i == n ? e.p[2] : p);
        }
        cur = e.p[2];
        break;
      }
    }
  }
  return out;
}

double Path::length() const {
  double total = 0;
  Point cur, start;
  for (const Element& e : flattened().elements_) {
    switch (e.op) {
      // Jumps between subpaths add no length, but the closing line of a subpath does.
      case Op::MoveTo: cur = start = e.p[0]; break;
      case Op::LineTo: total += dist(cur, e.p[0]); cur = e.p[0]; break;
      case Op::Close: total += dist(cur, start); cur = start; break;
      case Op::CurveTo: break;  // none after flattening
    }
  }
  return total;
}

Path Path::trimmed(double start, double end) const {
  start = std::clamp(start, 0.0, 1.0);
  end = std::clamp(end, 0.0, 1.0);
  Path out;
  const double total = length();
  if (end <= start || total <= 0) return out;
  const double from = start * total, to = end * total;
  double walked = 0;
  bool drawing = false;
  Point cur, subStart;
  // Adds the part of one line that lies between `from` and `to`. `walked` advances even for
  // skipped lines, and `drawing` tells whether the output already ends at a, so that the next
  // piece can join without a new moveTo.
  auto segment = [&](Point a, Point b) {
    const double len = dist(a, b);
    const double s0 = walked, s1 = walked + len;
    walked = s1;
    // Lines without length leave here, before the divisions by len.
    if (len <= 0 || s1 < from || s0 > to) {
      drawing = drawing && s0 <= to && s1 >= from;
      return;
    }
    // A line covering distances 10 to 30, cut to 15 to 25, gives 0.25 and 0.75.
    const double t0 = std::max(0.0, (from - s0) / len), t1 = std::min(1.0, (to - s0) / len);
    if (!drawing || t0 > 0) out.moveTo(lerp(a, b, t0));
    out.lineTo(lerp(a, b, t1));
    drawing = t1 >= 1.0;
  };
  for (const Element& e : flattened().elements_) {
    switch (e.op) {
      case Op::MoveTo: cur = subStart = e.p[0]; drawing = false; break;
      case Op::LineTo: segment(cur, e.p[0]); cur = e.p[0]; break;
      // The closing edge is cut like any other line, so the result has no close element even when
      // everything is kept.
      case Op::Close: segment(cur, subStart); cur = subStart; break;
      case Op::CurveTo: break;
    }
  }
  return out;
}

}  // namespace pf
