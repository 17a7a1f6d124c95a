/*
 * Chooses a button's title, colour and images for its current control state and places them. Each
 * setter updates a per-state map and calls refresh, as does a change of state; refresh copies the
 * chosen values into the label and image views and asks for layout. layoutSubviews then computes
 * the frames from the same values, and sizeThatFits adds up the same sizes without touching the
 * views.
 */
#include "platform/uikit/Button.h"

#include <algorithm>
#include <cmath>

namespace pf {

Button::Button(const Rect& frame, ButtonType type) : Control(frame), type_(type) {
  titleLabel_ = std::make_shared<Label>();
  titleLabel_->setFont(Font::systemFont(type == ButtonType::System ? 15.0 : 18.0));
  titleLabel_->setTextAlignment(TextAlignment::Center);
  imageView_ = std::make_shared<ImageView>();
  backgroundView_ = std::make_shared<ImageView>();
  // The Normal entry also serves states without a colour of their own. A System button gets a
  // separate grey for Disabled, while a Custom one stays white there.
  titleColors_[ControlState::Normal] =
      type == ButtonType::System ? Color(0.0, 122.0 / 255.0, 1.0, 1.0) : Color::white();
  if (type == ButtonType::System) {
    titleColors_[ControlState::Disabled] = Color::white(0.5, 1.0);
  }
}

void Button::setTitle(std::optional<std::string> title, std::uint32_t state) {
  // No value removes the entry instead of storing an empty title, so the state falls back to the
  // Normal one. An empty string is stored and hides that fallback.
  if (title) {
    titles_[state] = *title;
  } else {
    titles_.erase(state);
  }
  refresh();
}

std::optional<std::string> Button::titleForState(std::uint32_t state) const {
  // The whole mask must match: a button both highlighted and selected does not use the Highlighted
  // title but goes straight to Normal.
  return lookup(titles_, state);
}

void Button::setTitleColor(std::optional<Color> color, std::uint32_t state) {
  if (color) {
    titleColors_[state] = *color;
  } else {
    titleColors_.erase(state);
  }
  refresh();
}

std::optional<Color> Button::titleColorForState(std::uint32_t state) const {
  return lookup(titleColors_, state);
}

void Button::setImage(ImagePtr image, std::uint32_t state) {
  if (image) {
    images_[state] = std::move(image);
  } else {
    images_.erase(state);
  }
  refresh();
}

ImagePtr Button::imageForState(std::uint32_t state) const {
  return lookup(images_, state).value_or(nullptr);
}

void Button::setBackgroundImage(ImagePtr image, std::uint32_t state) {
  if (image) {
    backgrounds_[state] = std::move(image);
  } else {
    backgrounds_.erase(state);
  }
  refresh();
}

ImagePtr Button::backgroundImageForState(std::uint32_t state) const {
  return lookup(backgrounds_, state).value_or(nullptr);
}

void Button::stateDidChange() { refresh(); }

void Button::refresh() {
  std::string title = currentTitle();
  titleLabel_->setText(title);
  // White is used only if the Normal colour has been removed too.
  titleLabel_->setTextColor(titleColorForState(state()).value_or(Color::white()));
  imageView_->setImage(currentImage());
  backgroundView_->setImage(currentBackgroundImage());
  setAccessibilityLabel(title);
  setNeedsLayout();
}

void Button::layoutSubviews() {
  Rect b = bounds();
  // Subviews join on first layout: made before this button was shared.
  if (backgroundView_->superview() != this) insertSubview(backgroundView_, 0);
  if (imageView_->superview() != this) addSubview(imageView_);
  if (titleLabel_->superview() != this) addSubview(titleLabel_);
  backgroundView_->setFrame(b);
  backgroundView_->setHidden(!currentBackgroundImage());

  Rect content = b.inset(contentInsets_);
  Size imageSize = currentImage() ? currentImage()->size() : Size();
  Size titleSize = titleLabel_->text().empty() ? Size() : titleLabel_->sizeThatFits(Size(0, 0));
  // The image keeps its full width and the title gets what is left: with content 100 wide, an
  // image of 30 and a title of 90, the title is cut to 70. The inner max keeps the width from
  // going negative when the image alone is wider than the content.
  titleSize.width = std::min(titleSize.width, std::max(0.0, content.size.width - imageSize.width));
  double total = imageSize.width + titleSize.width;
  double x;
  // 1 aligns left, 2 right, and other values centre the pair: content 100 wide from 0 with a total
  // of 60 gives x = 20.
  switch (contentHorizontalAlignment()) {
    case 1: x = content.origin.x; break;
    case 2: x = content.maxX() - total; break;
    default: x = content.origin.x + (content.size.width - total) / 2; break;
  }
  double imageY = content.origin.y + (content.size.height - imageSize.height) / 2;
  double titleY = content.origin.y + (content.size.height - titleSize.height) / 2;
  // Image insets move the image without resizing it: left 10 and right 4 shift it 6 to the right.
  // The title's position is computed from x, so it does not follow.
  imageView_->setFrame(Rect(x + imageInsets_.left - imageInsets_.right,
                            imageY + imageInsets_.top - imageInsets_.bottom, imageSize.width,
                            imageSize.height));
  imageView_->setHidden(!currentImage());
  titleLabel_->setFrame(Rect(x + imageSize.width + titleInsets_.left - titleInsets_.right,
                             titleY + titleInsets_.top - titleInsets_.bottom, titleSize.width,
                             titleSize.height));
  titleLabel_->setHidden(titleLabel_->text().empty());
}

// Ignores the proposed size. Only content insets count: an image of 20 by 20, a title of 50 by 18
// and insets of 5 on each side give 80 by 30.
Size Button::sizeThatFits(Size) const {
  Size imageSize = currentImage() ? currentImage()->size() : Size();
  Size titleSize = titleLabel_->text().empty() ? Size() : titleLabel_->sizeThatFits(Size(0, 0));
  return Size(imageSize.width + titleSize.width + contentInsets_.left + contentInsets_.right,
              std::max(imageSize.height, titleSize.height) + contentInsets_.top +
                  contentInsets_.bottom);
}

}  // namespace pf
