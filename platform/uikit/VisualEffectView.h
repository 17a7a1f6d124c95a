// pf::VisualEffectView — a blur or vibrancy backdrop (UIVisualEffectView) as
// state: the effect it shows and the content view that holds its subviews.
// Drawn as a translucent fill of the blur's tone (no real blur).
#pragma once

#include <memory>
#include <optional>

#include "platform/uikit/View.h"

namespace pf {

enum class BlurEffectStyle : int { ExtraLight = 0, Light = 1, Dark = 2 };

struct VisualEffect {
  enum class Kind { Blur, Vibrancy };
  Kind kind = Kind::Blur;
  BlurEffectStyle style = BlurEffectStyle::Light;
  static VisualEffect blur(BlurEffectStyle s) { return {Kind::Blur, s}; }
  // Vibrancy for content over a blur of that style.
  static VisualEffect vibrancy(BlurEffectStyle s) { return {Kind::Vibrancy, s}; }
  bool operator==(const VisualEffect&) const = default;
};

class VisualEffectView : public View {
 public:
  explicit VisualEffectView(std::optional<VisualEffect> effect, const Rect& frame = Rect());
  std::string className() const override { return "UIVisualEffectView"; }

  std::optional<VisualEffect> effect() const { return effect_; }
  void setEffect(std::optional<VisualEffect> effect);
  // Where subviews go; made on first use, sized to the bounds.
  const ViewPtr& contentView();

  void layoutSubviews() override;

 private:
  void applyTone();
  std::optional<VisualEffect> effect_;
  ViewPtr contentView_;
};

}  // namespace pf
