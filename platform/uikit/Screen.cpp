/*
 * Holds the main screen's bounds and scale behind a mutex and passes each accepted scale on to
 * drawing. The first call of main() builds the screen, reading the environment that once.
 */
#include "platform/uikit/Screen.h"

#include <cstdio>
#include <cstdlib>

#include "platform/graphics/BitmapContext.h"

namespace pf {

Screen::Screen() {
  if (const char* env = std::getenv("BRENOXA_SCREEN"); env && *env) {
    double w = 0, h = 0, s = 0;
    // "320x568" gives n = 2 and sets the bounds alone; "320x568@3" sets the scale too. Zero or
    // negative values keep the defaults.
    int n = std::sscanf(env, "%lfx%lf@%lf", &w, &h, &s);
    if (n >= 2 && w > 0 && h > 0) bounds_ = Rect(0, 0, w, h);
    if (n == 3 && s > 0) scale_ = s;
  }
  setMainScreenScale(scale_);
}

Screen& Screen::main() {
  static Screen* screen = new Screen();  // never destroyed: read until process exit
  return *screen;
}

Rect Screen::bounds() const {
  MutexLock lock(mutex_);
  return bounds_;
}

void Screen::setBounds(const Rect& bounds) {
  MutexLock lock(mutex_);
  bounds_ = bounds;
}

double Screen::scale() const {
  MutexLock lock(mutex_);
  return scale_;
}

void Screen::setScale(double scale) {
  if (scale <= 0) return;
  {
    MutexLock lock(mutex_);
    scale_ = scale;
  }
  // The inner block has released mutex_ by now, so it is not held during this call.
  setMainScreenScale(scale);
}

void Screen::setBrightness(double level) {
  if (level != level) return;  // NaN: no level to apply
  brightness_ = level < 0 ? 0 : (level > 1 ? 1 : level);
}

Size Screen::currentModeSize() const {
  MutexLock lock(mutex_);
  return Size(bounds_.size.width * scale_, bounds_.size.height * scale_);
}

Rect Screen::applicationFrame() const {
  MutexLock lock(mutex_);
  return Rect(bounds_.origin.x, bounds_.origin.y + 20, bounds_.size.width, bounds_.size.height - 20);
}

}  // namespace pf
