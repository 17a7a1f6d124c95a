// pf::Color — an RGBA colour in the device RGB space, components 0..1 with
// straight (not premultiplied) alpha. A plain value; "no colour" is
// std::optional<Color> at the call site.
#pragma once

#include <cstdint>
#include <string>

namespace pf {

struct Color {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 0;

  constexpr Color() = default;
  constexpr Color(double pr, double pg, double pb, double pa = 1.0) : r(pr), g(pg), b(pb), a(pa) {}
  // A grey of the given white level (colorWithWhite:alpha:).
  static constexpr Color white(double level, double alpha) { return {level, level, level, alpha}; }
  static constexpr Color rgba8(std::uint8_t pr, std::uint8_t pg, std::uint8_t pb, std::uint8_t pa = 255) {
    return {pr / 255.0, pg / 255.0, pb / 255.0, pa / 255.0};
  }

  // The platform's named colours.
  static constexpr Color clear() { return {0, 0, 0, 0}; }
  static constexpr Color black() { return {0, 0, 0, 1}; }
  static constexpr Color white() { return {1, 1, 1, 1}; }
  static constexpr Color darkGray() { return white(1.0 / 3.0, 1); }
  static constexpr Color lightGray() { return white(2.0 / 3.0, 1); }
  static constexpr Color gray() { return white(0.5, 1); }
  static constexpr Color red() { return {1, 0, 0, 1}; }
  static constexpr Color green() { return {0, 1, 0, 1}; }
  static constexpr Color blue() { return {0, 0, 1, 1}; }
  static constexpr Color cyan() { return {0, 1, 1, 1}; }
  static constexpr Color yellow() { return {1, 1, 0, 1}; }
  static constexpr Color magenta() { return {1, 0, 1, 1}; }
  static constexpr Color orange() { return {1, 0.5, 0, 1}; }
  static constexpr Color purple() { return {0.5, 0, 0.5, 1}; }
  static constexpr Color brown() { return {0.6, 0.4, 0.2, 1}; }
  // The light blue-grey behind grouped tables (groupTableViewBackgroundColor).
  static constexpr Color groupTableViewBackground() { return rgba8(239, 239, 244); }

  // Same colour, another alpha (colorWithAlphaComponent:).
  constexpr Color withAlpha(double alpha) const { return {r, g, b, alpha}; }
  bool isClear() const { return a <= 0; }
  bool operator==(const Color&) const = default;

  std::string description() const;
};

}  // namespace pf
