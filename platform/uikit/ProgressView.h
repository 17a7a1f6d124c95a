// pf::ProgressView — a bar that shows how far a task has come
// (UIProgressView), as state: the fraction shown and whether the last change
// was asked to animate. Main thread only.
#pragma once

#include "platform/uikit/View.h"

namespace pf {

class ProgressView : public View {
 public:
  explicit ProgressView(const Rect& frame = Rect());
  std::string className() const override { return "UIProgressView"; }

  float progress() const { return progress_; }
  // Clamped to [0, 1]; a NaN shows as 0.
  void setProgress(float progress, bool animated = false);
  // Whether the last setProgress asked for an animation.
  bool lastChangeAnimated() const { return lastAnimated_; }

 private:
  float progress_ = 0;
  bool lastAnimated_ = false;
};

}  // namespace pf
