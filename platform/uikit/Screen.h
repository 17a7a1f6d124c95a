// pf::Screen — the device's screen (UIScreen): bounds in points and a scale
// (pixels per point). The main screen defaults to a 375 x 667 point phone at
// scale 2; $BRENOXA_SCREEN ("375x667@2") or setBounds/setScale change it
// (tests, the demo). Setting the scale also sets what drawing takes for
// "the main screen's scale".
// Bounds and scale may be read from any thread (SDKs collect them on their
// own queues); the rest is main thread only.
#pragma once

#include "platform/foundation/Mutex.h"
#include "platform/graphics/Geometry.h"

namespace pf {

class Screen {
 public:
  static Screen& main();

  Rect bounds() const PF_EXCLUDES(mutex_);
  void setBounds(const Rect& bounds) PF_EXCLUDES(mutex_);
  double scale() const PF_EXCLUDES(mutex_);
  void setScale(double scale) PF_EXCLUDES(mutex_);
  // The current display mode's size in pixels: the bounds' size times the
  // scale (a 375 x 667 point screen at scale 2 is 750 x 1334).
  Size currentModeSize() const PF_EXCLUDES(mutex_);
  // The bounds less the status bar (20 points) when it is shown.
  Rect applicationFrame() const PF_EXCLUDES(mutex_);
  // The backlight level, 0.0 to 1.0 (0.5 until set); values outside are clamped.
  double brightness() const { return brightness_; }
  void setBrightness(double level);

 private:
  Screen();
  mutable Mutex mutex_;
  Rect bounds_ PF_GUARDED_BY(mutex_){0, 0, 375, 667};
  double scale_ PF_GUARDED_BY(mutex_) = 2.0;
  double brightness_ = 0.5;
};

}  // namespace pf
