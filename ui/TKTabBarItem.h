// TKTabBarItem — one tab of the self-drawn tab bar: a control that draws its
// background image, its image, its title and a badge, in the look of the
// selected or unselected state. Changing the badge redraws it. Main thread
// only.
#pragma once

#include <optional>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/uikit/Control.h"

namespace ui {

// Holds the look of a tab for both states and leaves the choice between them to drawRect, which
// reads isSelected(). An unset image, an empty title or an empty badge value simply drops that
// part from the drawing.
class TKTabBarItem : public pf::Control {
 public:
  TKTabBarItem();
  explicit TKTabBarItem(const pf::Rect& frame);
  std::string className() const override { return "TKTabBarItem"; }

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  pf::Offset imagePositionAdjustment() const { return imagePositionAdjustment_; }
  void setImagePositionAdjustment(pf::Offset v) { imagePositionAdjustment_ = v; }
  pf::Offset titlePositionAdjustment() const { return titlePositionAdjustment_; }
  void setTitlePositionAdjustment(pf::Offset v) { titlePositionAdjustment_ = v; }
  pf::Offset badgePositionAdjustment() const { return badgePositionAdjustment_; }
  void setBadgePositionAdjustment(pf::Offset v) { badgePositionAdjustment_ = v; }
  // Font and colour of the title per state; unset selected attributes fall
  // back to the unselected ones when drawing.
  const std::optional<pf::TextAttributes>& unselectedTitleAttributes() const {
    return unselectedTitleAttributes_;
  }
  // With nullopt, drawRect uses default text attributes for the unselected state, and for the
  // selected one too if it has none of its own.
  void setUnselectedTitleAttributes(std::optional<pf::TextAttributes> a) {
    unselectedTitleAttributes_ = std::move(a);
  }
  const std::optional<pf::TextAttributes>& selectedTitleAttributes() const {
    return selectedTitleAttributes_;
  }
  void setSelectedTitleAttributes(std::optional<pf::TextAttributes> a) {
    selectedTitleAttributes_ = std::move(a);
  }
  // 0: the bar's height.
  double itemHeight() const { return itemHeight_; }
  void setItemHeight(double h) { itemHeight_ = h; }

  const std::string& badgeValue() const { return badgeValue_; }
  void setBadgeValue(std::string value);
  pf::ImagePtr badgeBackgroundImage() const { return badgeBackgroundImage_; }
  // Shows only once the badge colour is cleared with setBadgeBackgroundColor(std::nullopt),
  // because a colour takes precedence and starts out red.
  void setBadgeBackgroundImage(pf::ImagePtr i) { badgeBackgroundImage_ = std::move(i); }
  std::optional<pf::Color> badgeBackgroundColor() const { return badgeBackgroundColor_; }
  void setBadgeBackgroundColor(std::optional<pf::Color> c) { badgeBackgroundColor_ = c; }
  pf::Color badgeTextColor() const { return badgeTextColor_; }
  void setBadgeTextColor(pf::Color c) { badgeTextColor_ = c; }
  const pf::Font& badgeTextFont() const { return badgeTextFont_; }
  void setBadgeTextFont(pf::Font f) { badgeTextFont_ = std::move(f); }

  pf::ImagePtr unselectedBackgroundImage() const { return unselectedBackgroundImage_; }
  // Stores the pointer as given, so null removes the image; setBackgroundSelectedImage can't do
  // that.
  void setUnselectedBackgroundImage(pf::ImagePtr i) { unselectedBackgroundImage_ = std::move(i); }
  pf::ImagePtr selectedBackgroundImage() const { return selectedBackgroundImage_; }
  void setSelectedBackgroundImage(pf::ImagePtr i) { selectedBackgroundImage_ = std::move(i); }
  pf::ImagePtr unselectedImage() const { return unselectedImage_; }
  // Null is stored here too and removes the image, which also shifts the layout, since the title
  // is then centred alone.
  void setUnselectedImage(pf::ImagePtr i) { unselectedImage_ = std::move(i); }
  pf::ImagePtr selectedImage() const { return selectedImage_; }
  void setSelectedImage(pf::ImagePtr i) { selectedImage_ = std::move(i); }
  // A second name for the same field: an image set through either setter is read back here.
  pf::ImagePtr finishedSelectedImage() const { return selectedImage_; }
  pf::ImagePtr finishedUnselectedImage() const { return unselectedImage_; }
  pf::ImagePtr backgroundSelectedImage() const { return selectedBackgroundImage_; }
  pf::ImagePtr backgroundUnselectedImage() const { return unselectedBackgroundImage_; }
  // Each image given that differs from the current one replaces it; a null
  // argument leaves its image alone.
  void setFinishedSelectedImage(pf::ImagePtr selected, pf::ImagePtr unselected);
  void setBackgroundSelectedImage(pf::ImagePtr selected, pf::ImagePtr unselected);

  bool drawsContent() const override { return true; }
  // Ignores the rectangle passed in and draws the whole item from frame() and bounds().
  void drawRect(pf::BitmapContext& ctx, const pf::Rect& rect) override;

 private:
  // When empty, the image is centred by itself instead of being stacked above a title.
  std::string title_;
  // Moves the image alone; the title and badge keep positions worked out from the unshifted image.
  pf::Offset imagePositionAdjustment_;
  std::optional<pf::TextAttributes> unselectedTitleAttributes_;
  std::optional<pf::TextAttributes> selectedTitleAttributes_;
  double itemHeight_ = 0;
  // Empty means no badge; "0" is text like any other and is drawn.
  std::string badgeValue_;
  pf::ImagePtr badgeBackgroundImage_;
  // With nullopt, badgeBackgroundImage_ is used instead; with neither, the badge text is drawn
  // bare.
  std::optional<pf::Color> badgeBackgroundColor_ = pf::Color::red();
  pf::Color badgeTextColor_ = pf::Color::white();
  // Also decides the badge's size, since the shape is fitted around the measured text.
  pf::Font badgeTextFont_ = pf::Font::systemFont(12);
  pf::ImagePtr unselectedBackgroundImage_;
  pf::ImagePtr selectedBackgroundImage_;
  pf::ImagePtr unselectedImage_;
  pf::ImagePtr selectedImage_;
  pf::Offset titlePositionAdjustment_;
  pf::Offset badgePositionAdjustment_;
};

}  // namespace ui
