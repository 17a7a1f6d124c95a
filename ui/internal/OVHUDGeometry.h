// The overlay's geometry as pure functions of their inputs: the box size and
// label frame for a measured text, and the box centre and turn for a
// keyboard height and an interface orientation.
#pragma once

#include <optional>

#include "platform/graphics/Geometry.h"
#include "platform/uikit/UIKitConstants.h"

namespace ui::internal {

struct HUDFrame {
  pf::Size box;
  pf::Rect label;
};

// `text` is the measured status text (none without a status); `imageOrProgress`
// tells that an image or the spinner/ring sits above the text.
HUDFrame hudFrameFor(std::optional<pf::Size> text, bool imageOrProgress, pf::Size minimumSize);

struct HUDPosition {
  pf::Point center;
  double angle = 0;
};

// `bounds` is the overlay's size, `statusBar` the status bar frame's size,
// `keyboardHeight` what the keyboard covers. Where the platform reports
// coordinates per orientation (`ignoreOrientation`) the orientation plays no
// part; otherwise landscape sizes are swapped and the box is turned.
HUDPosition hudPositionFor(pf::Size bounds, pf::Size statusBar, double keyboardHeight,
                           pf::InterfaceOrientation orientation, bool ignoreOrientation);

}  // namespace ui::internal
