/*
 * Copies the shared proxy's settings into each bar as it is built, so later changes to the proxy
 * leave existing bars alone.
 */
#include "platform/uikit/NavigationBar.h"

namespace pf {

NavigationBarAppearance& NavigationBar::appearance() {
  static NavigationBarAppearance* proxy = new NavigationBarAppearance();
  return *proxy;
}

NavigationBar::NavigationBar(const Rect& frame) : View(frame), s_(appearance().settings()) {
  setAutoresizingMask(Autoresizing::FlexibleWidth);
}

ImagePtr NavigationBar::backgroundImage(BarMetrics metrics) const {
  auto it = s_.backgroundImages.find(metrics);
  return it == s_.backgroundImages.end() ? nullptr : it->second;
}

void NavigationBar::setBackgroundImage(ImagePtr image, BarMetrics metrics) {
  if (image) {
    s_.backgroundImages[metrics] = std::move(image);
  } else {
    // Erasing on null makes a cleared image look the same as one never set.
    s_.backgroundImages.erase(metrics);
  }
}

}  // namespace pf
