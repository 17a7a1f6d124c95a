// pf::Font — a font name and a point size (UIFont). A plain value; metrics
// come from the text measurer in force (TextMeasurer.h), so tests that
// install a fixed measurer get fixed metrics too.
//
// Names: "System" and "System-Bold" are the system fonts (DejaVu Sans and
// its bold face on Linux); any other name is handed to Pango as a family,
// with a "-Bold" / "-Italic" / "-BoldItalic" suffix read as the style.
#pragma once

#include <string>

namespace pf {

struct Font {
  std::string name = "System";
  double size = 17.0;

  Font() = default;
  Font(std::string n, double s) : name(std::move(n)), size(s) {}
  static Font systemFont(double size) { return Font("System", size); }
  static Font boldSystemFont(double size) { return Font("System-Bold", size); }
  // fontWithName:size: of an empty name is the system font.
  static Font withName(const std::string& name, double size);
  Font withSize(double s) const { return Font(name, s); }
  bool operator==(const Font&) const = default;

  // From the installed measurer: the height of one line (ascender -
  // descender + leading), ascender (positive), descender (negative).
  double lineHeight() const;
  double ascender() const;
  double descender() const;

  bool isBold() const;
  bool isItalic() const;
  // The Pango family the name maps to ("DejaVu Sans" for the system fonts).
  std::string familyName() const;
};

}  // namespace pf
