/*
 * Sizes the overlay's box and places it. hudFrameFor fits the box to the text, the image and the
 * minimum size; hudPositionFor puts the centre 45 percent down the height left free by the
 * keyboard, then maps it to the orientation's axes.
 */
#include "ui/internal/OVHUDGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ui::internal {

HUDFrame hudFrameFor(std::optional<pf::Size> text, bool imageOrProgress, pf::Size minimumSize) {
  HUDFrame f;
  double width = 100;
  double height = 100;
  pf::Rect label;
  if (text) {
    double textHeight = std::ceil(static_cast<float>(text->height));
    height = textHeight + (imageOrProgress ? 80 : 20);
    // Rounds up to an even width, so that half of it is whole: 150.4 becomes 152, and the 24
    // points added below make the box 176.
    if (text->width > 100) width = std::ceil(text->width / 2) * 2;
    double labelTop = imageOrProgress ? 68 : 9;
    if (height > 100) {
      label = pf::Rect(12, labelTop, width, textHeight);
      width += 24;
    } else {
      width += 24;
      label = pf::Rect(0, labelTop, width, textHeight);
    }
  }
  f.box = pf::Size(std::max(width, minimumSize.width), std::max(height, minimumSize.height));
  if (minimumSize.width > width) label.size.width += minimumSize.width - width;
  f.label = label;
  return f;
}

HUDPosition hudPositionFor(pf::Size bounds, pf::Size statusBar, double keyboardHeight,
                           pf::InterfaceOrientation orientation, bool ignoreOrientation) {
  using pf::InterfaceOrientation;
  bool landscape = orientation == InterfaceOrientation::LandscapeLeft ||
                   orientation == InterfaceOrientation::LandscapeRight;
  if (!ignoreOrientation && landscape) {
    std::swap(bounds.width, bounds.height);
    std::swap(statusBar.width, statusBar.height);
  }
  double activeHeight = bounds.height;
  if (keyboardHeight > 0) activeHeight += 2 * statusBar.height;
  // The cast to float matters: 480 * 0.45f is just under 216 in double, rounds to 216 as a float,
  // and so isn't floored to 215.
  float y = std::floor(static_cast<float>((activeHeight - keyboardHeight) * 0.45f));
  double x = bounds.width / 2;
  HUDPosition p;
  if (ignoreOrientation) {
    p.center = pf::Point(x, y);
    return p;
  }
  constexpr double pi = std::numbers::pi;
  switch (orientation) {
    case InterfaceOrientation::LandscapeLeft:  // 4
      p.angle = -pi / 2;
      // The centre goes back to unturned coordinates: a 320 by 480 overlay was swapped to 480 by
      // 320, so without a keyboard y is 144, x is 240 and the centre is (144, 240).
      p.center = pf::Point(y, x);
      break;
    case InterfaceOrientation::LandscapeRight:  // 3
      p.angle = pi / 2;
      p.center = pf::Point(bounds.height - y, x);
      break;
    case InterfaceOrientation::PortraitUpsideDown:
      p.angle = pi;
      p.center = pf::Point(x, bounds.height - y);
      break;
    default:
      p.center = pf::Point(x, y);
      break;
  }
  return p;
}

}  // namespace ui::internal
