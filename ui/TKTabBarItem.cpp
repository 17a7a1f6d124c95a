/*
 * Draws a tab in one pass, choosing images and title attributes by the selected state and painting
 * in layers: background, image, title, badge. The image's size drives the layout, since the title
 * is stacked under it and the badge hangs off its right side; without an image that size is zero
 * and the same formulas still hold. The setters store what drawRect later reads, and setBadgeValue
 * also asks for a redraw.
 */
#include "ui/TKTabBarItem.h"

#include "platform/foundation/SequenceChecker.h"

#include <algorithm>
#include <cmath>

namespace ui {

using pf::Rect;
using pf::Size;

namespace {

// Whole points, halves away from zero, in single precision.
double roundPoint(double v) { return std::round(static_cast<float>(v)); }

}  // namespace

TKTabBarItem::TKTabBarItem() : TKTabBarItem(Rect()) {}

TKTabBarItem::TKTabBarItem(const Rect& frame) : Control(frame) {
  setBackgroundColor(pf::Color::clear());
  pf::TextAttributes attrs;
  attrs.font = pf::Font::systemFont(12);
  attrs.foregroundColor = pf::Color::black();
  unselectedTitleAttributes_ = attrs;
  selectedTitleAttributes_ = attrs;
}

void TKTabBarItem::setBadgeValue(std::string value) {
  PF_DCHECK_ON_MAIN_THREAD();
  badgeValue_ = std::move(value);
  setNeedsDisplay();
}

void TKTabBarItem::setFinishedSelectedImage(pf::ImagePtr selected, pf::ImagePtr unselected) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Compares pointers, not pixels, and skips null, so one image can be changed without resending
  // the other.
  if (selected && selected != selectedImage_) selectedImage_ = std::move(selected);
  if (unselected && unselected != unselectedImage_) unselectedImage_ = std::move(unselected);
}

void TKTabBarItem::setBackgroundSelectedImage(pf::ImagePtr selected, pf::ImagePtr unselected) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (selected && selected != selectedBackgroundImage_) {
    selectedBackgroundImage_ = std::move(selected);
  }
  if (unselected && unselected != unselectedBackgroundImage_) {
    unselectedBackgroundImage_ = std::move(unselected);
  }
}

void TKTabBarItem::drawRect(pf::BitmapContext& ctx, const Rect&) {
  Size frameSize = frame().size;
  double w = frameSize.width;
  double fh = frameSize.height;
  pf::ImagePtr background;
  pf::ImagePtr image;
  pf::TextAttributes attrs;
  if (isSelected()) {
    background = selectedBackgroundImage_;
    image = selectedImage_;
    // Unset selected attributes borrow the unselected ones, and default attributes serve when both
    // are missing.
    attrs = selectedTitleAttributes_ ? *selectedTitleAttributes_
                                     : unselectedTitleAttributes_.value_or(pf::TextAttributes());
  } else {
    background = unselectedBackgroundImage_;
    image = unselectedImage_;
    attrs = unselectedTitleAttributes_.value_or(pf::TextAttributes());
  }
  Size imageSize = image ? image->size() : Size();

  // Saved here and restored at the end, so the fill colours set below don't leak into later
  // drawing.
  ctx.saveGState();
  if (background) ctx.drawImage(*background, bounds());

  if (title_.empty()) {
    if (image) {
      // The adjustment is added after rounding, so a fractional offset is kept as given.
      ctx.drawImage(*image, pf::Point(roundPoint(w / 2 - imageSize.width / 2) +
                                          imagePositionAdjustment_.horizontal,
                                      roundPoint(fh / 2 - imageSize.height / 2) +
                                          imagePositionAdjustment_.vertical));
    }
  } else {
    Size titleSize = pf::boundingRectForText(title_, Size(w, 20),
                                             pf::StringDrawing::UsesLineFragmentOrigin, attrs)
                         .size;
    // Centres image and title as one stack. With a height of 49, an image 24 high and a title 15
    // high, s is (49 - 24 - 15) / 2 = 5, and the title starts at 29.
    double s = roundPoint((fh - imageSize.height - titleSize.height) / 2);
    if (image) {
      ctx.drawImage(*image, pf::Point(roundPoint(w / 2 - imageSize.width / 2) +
                                          imagePositionAdjustment_.horizontal,
                                      s + imagePositionAdjustment_.vertical));
    }
    ctx.setFillColor(attrs.foregroundColor);
    ctx.drawText(title_,
                 Rect(roundPoint(w / 2 - titleSize.width / 2) + titlePositionAdjustment_.horizontal,
                      imageSize.height + s + titlePositionAdjustment_.vertical, titleSize.width,
                      titleSize.height),
                 attrs);
  }

  if (!badgeValue_.empty()) {
    pf::TextAttributes badgeAttrs;
    badgeAttrs.font = badgeTextFont_;
    badgeAttrs.foregroundColor = badgeTextColor_;
    badgeAttrs.alignment = pf::TextAlignment::Center;
    badgeAttrs.lineBreakMode = pf::LineBreakMode::WordWrap;
    Size badgeSize = pf::boundingRectForText(badgeValue_, Size(w, 20),
                                             pf::StringDrawing::UsesLineFragmentOrigin, badgeAttrs)
                         .size;
    // A one-character badge is a circle.
    badgeSize.width = std::max(badgeSize.width, badgeSize.height);
    // The left edge sits nine tenths of the way from the image's centre to its right edge: for an
    // item 80 wide and an image 24 wide, 40 + 12 * 0.9 = 50.8 rounds to 51. Text of 7 by 14 has
    // been widened to 14 by 14, and 2 points of padding on each side give an 18 by 18 badge.
    Rect badge(roundPoint(w / 2 + imageSize.width / 2 * 0.9) + badgePositionAdjustment_.horizontal,
               2 + badgePositionAdjustment_.vertical, badgeSize.width + 4, badgeSize.height + 4);
    if (badgeBackgroundColor_) {
      ctx.setFillColor(*badgeBackgroundColor_);
      ctx.fillEllipseInRect(badge);
    } else if (badgeBackgroundImage_) {
      ctx.drawImage(*badgeBackgroundImage_, badge);
    }
    ctx.drawText(badgeValue_,
                 Rect(badge.origin.x + 2, badge.origin.y + 2, badgeSize.width, badgeSize.height),
                 badgeAttrs);
  }
  ctx.restoreGState();
}

}  // namespace ui
