// pf::BarButtonItem and pf::NavigationItem — what a screen shows in its
// navigation bar (the platform's UIBarButtonItem and UINavigationItem), as
// data. A bar button's target is held weakly; press() is the simulated tap.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/graphics/Image.h"

namespace pf {

class BarButtonItem : public Object {
 public:
  enum class Style : int { Plain = 0, Bordered = 1, Done = 2 };
  using Action = std::function<void(BarButtonItem& sender)>;

  BarButtonItem(std::string title, Style style) : title_(std::move(title)), style_(style) {}
  // The action runs only while `target` lives.
  template <class T>
  static std::shared_ptr<BarButtonItem> make(std::string title, Style style,
                                             const std::shared_ptr<T>& target,
                                             void (T::*method)()) {
    auto item = std::make_shared<BarButtonItem>(std::move(title), style);
    std::weak_ptr<T> weak = target;
    item->action_ = [weak, method](BarButtonItem&) {
      if (auto t = weak.lock()) ((*t).*method)();
    };
    return item;
  }
  std::string className() const override { return "UIBarButtonItem"; }

  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  Style style() const { return style_; }
  ImagePtr image() const { return image_; }
  void setImage(ImagePtr i) { image_ = std::move(i); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  std::int64_t tag() const { return tag_; }
  void setTag(std::int64_t t) { tag_ = t; }
  // A target-less action (the caller keeps what it captures alive).
  void setAction(Action a) { action_ = std::move(a); }
  // The simulated tap: runs the action when enabled; false otherwise.
  bool press() {
    if (!enabled_ || !action_) return false;
    Action a = action_;
    a(*this);
    return true;
  }

 private:
  std::string title_;
  Style style_;
  ImagePtr image_;
  bool enabled_ = true;
  std::int64_t tag_ = 0;
  Action action_;
};

class NavigationItem {
 public:
  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  std::shared_ptr<BarButtonItem> leftBarButtonItem() const { return left_; }
  void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item, bool animated = false) {
    left_ = std::move(item);
    (void)animated;
  }
  std::shared_ptr<BarButtonItem> rightBarButtonItem() const { return right_; }
  void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item, bool animated = false) {
    right_ = std::move(item);
    (void)animated;
  }
  std::shared_ptr<BarButtonItem> backBarButtonItem() const { return back_; }
  void setBackBarButtonItem(std::shared_ptr<BarButtonItem> item) { back_ = std::move(item); }
  bool hidesBackButton() const { return hidesBackButton_; }
  void setHidesBackButton(bool h) { hidesBackButton_ = h; }

 private:
  std::string title_;
  std::shared_ptr<BarButtonItem> left_;
  std::shared_ptr<BarButtonItem> right_;
  std::shared_ptr<BarButtonItem> back_;
  bool hidesBackButton_ = false;
};

}  // namespace pf
