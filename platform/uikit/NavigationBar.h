// pf::NavigationBar — the bar at the top of a navigation controller
// (UINavigationBar), as recorded settings, and its appearance proxy: values
// set on NavigationBar::appearance() are recorded there and given to every
// bar made afterwards, as the platform's appearance proxies do.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "platform/graphics/TextMeasurer.h"
#include "platform/uikit/View.h"

namespace pf {

enum class BarMetrics : int { Default = 0, Compact = 1 };

// The settings a bar takes from the proxy (and that a bar holds itself).
struct NavigationBarSettings {
  std::optional<Color> barTintColor;
  std::optional<Color> tintColor;
  // nullopt: the platform's own title look.
  std::optional<TextAttributes> titleTextAttributes;
  std::map<BarMetrics, ImagePtr> backgroundImages;
  ImagePtr shadowImage;
  std::optional<bool> translucent;
};

class NavigationBarAppearance {
 public:
  void setBarTintColor(std::optional<Color> c) { note("barTintColor"); s_.barTintColor = c; }
  void setTintColor(std::optional<Color> c) { note("tintColor"); s_.tintColor = c; }
  void setTitleTextAttributes(std::optional<TextAttributes> a) {
    note("titleTextAttributes");
    s_.titleTextAttributes = std::move(a);
  }
  void setBackgroundImage(ImagePtr image, BarMetrics metrics) {
    note("backgroundImage");
    if (image) {
      s_.backgroundImages[metrics] = std::move(image);
    } else {
      s_.backgroundImages.erase(metrics);
    }
  }
  void setShadowImage(ImagePtr image) { note("shadowImage"); s_.shadowImage = std::move(image); }
  void setTranslucent(bool t) { note("translucent"); s_.translucent = t; }
  const NavigationBarSettings& settings() const { return s_; }
  // The setters called, in order (a setter called twice appears twice).
  const std::vector<std::string>& recordedSetters() const { return setters_; }
  void reset() {
    s_ = NavigationBarSettings();
    setters_.clear();
  }

 private:
  void note(const char* name) { setters_.push_back(name); }
  NavigationBarSettings s_;
  std::vector<std::string> setters_;
};

class NavigationBar : public View {
 public:
  explicit NavigationBar(const Rect& frame = Rect());
  std::string className() const override { return "UINavigationBar"; }
  static NavigationBarAppearance& appearance();

  std::optional<Color> barTintColor() const { return s_.barTintColor; }
  void setBarTintColor(std::optional<Color> c) { s_.barTintColor = c; }
  std::optional<TextAttributes> titleTextAttributes() const { return s_.titleTextAttributes; }
  void setTitleTextAttributes(std::optional<TextAttributes> a) { s_.titleTextAttributes = std::move(a); }
  ImagePtr backgroundImage(BarMetrics metrics) const;
  void setBackgroundImage(ImagePtr image, BarMetrics metrics);
  bool isTranslucent() const { return s_.translucent.value_or(true); }
  void setTranslucent(bool t) { s_.translucent = t; }
  // The title shown (the top screen's navigation item).
  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }

  Size sizeThatFits(Size size) const override { return Size(size.width, 44); }

 private:
  NavigationBarSettings s_;
  std::string title_;
};

}  // namespace pf
