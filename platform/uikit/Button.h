// pf::Button — a tappable control with a title and an image per control
// state (UIButton). The title label and image view are subviews laid out
// side by side in the middle of the content area; a background image fills
// the bounds. For a state without its own value the normal state's is used.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/uikit/Control.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Label.h"

namespace pf {

enum class ButtonType : int { Custom = 0, System = 1 };

class Button : public Control {
 public:
  explicit Button(const Rect& frame = Rect(), ButtonType type = ButtonType::Custom);
  static std::shared_ptr<Button> withType(ButtonType type) {
    return std::make_shared<Button>(Rect(), type);
  }
  std::string className() const override { return "UIButton"; }
  ButtonType buttonType() const { return type_; }

  void setTitle(std::optional<std::string> title, std::uint32_t state);
  std::optional<std::string> titleForState(std::uint32_t state) const;
  void setTitleColor(std::optional<Color> color, std::uint32_t state);
  std::optional<Color> titleColorForState(std::uint32_t state) const;
  void setImage(ImagePtr image, std::uint32_t state);
  ImagePtr imageForState(std::uint32_t state) const;
  void setBackgroundImage(ImagePtr image, std::uint32_t state);
  ImagePtr backgroundImageForState(std::uint32_t state) const;

  // What the current state shows.
  std::string currentTitle() const { return titleForState(state()).value_or(""); }
  ImagePtr currentImage() const { return imageForState(state()); }
  ImagePtr currentBackgroundImage() const { return backgroundImageForState(state()); }

  const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<ImageView>& imageView() const { return imageView_; }

  EdgeInsets contentEdgeInsets() const { return contentInsets_; }
  void setContentEdgeInsets(EdgeInsets i) { contentInsets_ = i; setNeedsLayout(); }
  EdgeInsets titleEdgeInsets() const { return titleInsets_; }
  void setTitleEdgeInsets(EdgeInsets i) { titleInsets_ = i; setNeedsLayout(); }
  EdgeInsets imageEdgeInsets() const { return imageInsets_; }
  void setImageEdgeInsets(EdgeInsets i) { imageInsets_ = i; setNeedsLayout(); }

  void layoutSubviews() override;
  Size sizeThatFits(Size size) const override;

 protected:
  void stateDidChange() override;

 private:
  template <class V>
  static std::optional<V> lookup(const std::map<std::uint32_t, V>& m, std::uint32_t state) {
    auto it = m.find(state);
    if (it == m.end()) it = m.find(ControlState::Normal);
    if (it == m.end()) return std::nullopt;
    return it->second;
  }
  void refresh();

  ButtonType type_;
  std::map<std::uint32_t, std::string> titles_;
  std::map<std::uint32_t, Color> titleColors_;
  std::map<std::uint32_t, ImagePtr> images_;
  std::map<std::uint32_t, ImagePtr> backgrounds_;
  std::shared_ptr<Label> titleLabel_;
  std::shared_ptr<ImageView> imageView_;
  std::shared_ptr<ImageView> backgroundView_;
  EdgeInsets contentInsets_;
  EdgeInsets titleInsets_;
  EdgeInsets imageInsets_;
};

}  // namespace pf
