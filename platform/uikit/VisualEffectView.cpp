/*
 * Paints the view's own layer with a translucent colour that stands for the effect. The
 * constructor and setEffect() store the effect and then run applyTone(), so the layer follows the
 * stored state. Subviews go into a content view that is created on demand and refitted at layout.
 */
#include "platform/uikit/VisualEffectView.h"

namespace pf {

VisualEffectView::VisualEffectView(std::optional<VisualEffect> effect, const Rect& frame)
    : View(frame), effect_(effect) {
  applyTone();
}

void VisualEffectView::setEffect(std::optional<VisualEffect> effect) {
  effect_ = effect;
  applyTone();
}

void VisualEffectView::applyTone() {
  if (!effect_ || effect_->kind != VisualEffect::Kind::Blur) {
    // Clearing matters when an effect is replaced: the tone of an earlier blur would otherwise
    // stay.
    layer()->setBackgroundColor(std::nullopt);
    return;
  }
  switch (effect_->style) {
    case BlurEffectStyle::Dark: layer()->setBackgroundColor(Color::white(0.11, 0.73)); break;
    case BlurEffectStyle::ExtraLight: layer()->setBackgroundColor(Color::white(0.97, 0.82)); break;
    default: layer()->setBackgroundColor(Color::white(0.97, 0.7)); break;
  }
}

const ViewPtr& VisualEffectView::contentView() {
  if (!contentView_) {
    contentView_ = std::make_shared<View>(Rect(Point(), bounds().size));
    contentView_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    addSubview(contentView_);
  }
  return contentView_;
}

void VisualEffectView::layoutSubviews() {
  // Tests the member instead of calling contentView(), which would create the view during layout.
  if (contentView_) contentView_->setFrame(Rect(Point(), bounds().size));
}

}  // namespace pf
