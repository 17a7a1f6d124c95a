// pf::Screen — the device's screen (UIScreen): bounds in points and a scale
// (pixels per point). The main screen defaults to a 375 x 667 point phone at
// scale 2; $BRENOXA_SCREEN ("375x667@2") or setBounds/setScale change it
// (tests, the demo). Setting the scale also sets what drawing takes for
// "the main screen's scale".
// Main thread only.
#pragma once

#include "platform/graphics/Geometry.h"

namespace pf {

class Screen {
 public:
  static Screen& main();

  Rect bounds() const { return bounds_; }
  void setBounds(const Rect& bounds);
  double scale() const { return scale_; }
  void setScale(double scale);
  // The current display mode's size in pixels: the bounds' size times the
  // scale (a 375 x 667 point screen at scale 2 is 750 x 1334).
  Size currentModeSize() const;
  // The bounds less the status bar (20 points) when it is shown.
  Rect applicationFrame() const;
  // The backlight level, 0.0 to 1.0 (0.5 until set); values outside are clamped.
  double brightness() const { return brightness_; }
  void setBrightness(double level);

 private:
  Screen();
  Rect bounds_{0, 0, 375, 667};
  double scale_ = 2.0;
  double brightness_ = 0.5;
};

}  // namespace pf
