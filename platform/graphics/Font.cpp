/*
 * Reads style and family from the suffix of a font's name and asks the current text measurer for
 * metrics. Nothing is cached, so metrics follow the measurer installed at the call.
 */
#include "platform/graphics/Font.h"

#include "platform/graphics/TextMeasurer.h"

namespace pf {

namespace {
bool endsWith(const std::string& s, const std::string& suffix) {
  // The size test must come first: the unsigned subtraction would wrap for a name shorter than the
  // suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

Font Font::withName(const std::string& name, double size) { return Font(name.empty() ? "System" : name, size); }

double Font::lineHeight() const { return TextMeasurer::current().lineHeight(*this); }
double Font::ascender() const { return TextMeasurer::current().ascender(*this); }
double Font::descender() const { return TextMeasurer::current().descender(*this); }

bool Font::isBold() const { return endsWith(name, "-Bold") || endsWith(name, "-BoldItalic"); }
bool Font::isItalic() const { return endsWith(name, "-Italic") || endsWith(name, "-BoldItalic"); }

std::string Font::familyName() const {
  std::string family = name;
  for (const char* suffix : {"-BoldItalic", "-Bold", "-Italic"}) {
    if (endsWith(family, suffix)) {
      family.resize(family.size() - std::string(suffix).size());
      break;
    }
  }
  // Tested after the suffix is cut, so "System-Bold" also arrives here as "System".
  if (family.empty() || family == "System") return "DejaVu Sans";
  return family;
}

}  // namespace pf
