// TKTabBar — the bar of the tab bar controller: a background view and one
// TKTabBarItem per tab, laid out side by side in equal widths. A touch-down
// on an item asks the delegate, selects the item and tells the delegate.
// Main thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "platform/uikit/View.h"
#include "ui/TKTabBarItem.h"

namespace ui {

class TKTabBar;

class TKTabBarDelegate {
 public:
  virtual ~TKTabBarDelegate() = default;
  // tabBar:shouldSelectItemAtIndex:; nullopt: not implemented (allowed).
  virtual std::optional<bool> tabBarShouldSelectItemAtIndex(TKTabBar& bar, std::size_t index) {
    (void)bar;
    (void)index;
    return std::nullopt;
  }
  // tabBar:didSelectItemAtIndex:
  virtual void tabBarDidSelectItemAtIndex(TKTabBar& bar, std::size_t index) {
    (void)bar;
    (void)index;
  }
};

class TKTabBar : public pf::View {
 public:
  explicit TKTabBar(const pf::Rect& frame = pf::Rect());
  std::string className() const override { return "TKTabBar"; }

  const std::vector<std::shared_ptr<TKTabBarItem>>& items() const { return items_; }
  // Removes the current items and adds these, each wired to tabBarItemWasSelected.
  void setItems(std::vector<std::shared_ptr<TKTabBarItem>> items);
  std::shared_ptr<TKTabBarItem> selectedItem() const { return selectedItem_.lock(); }
  // Unselects the previous item and selects this one (nothing when it is
  // already the selected item).
  void setSelectedItem(const std::shared_ptr<TKTabBarItem>& item);
  double itemWidth() const { return itemWidth_; }
  // Ignored unless above 0.
  void setItemWidth(double width);
  // Keeps the frame's origin and width.
  void setHeight(double height);
  // The smallest of the bar's height and every non-zero item height.
  double minimumContentHeight() const;
  bool isTranslucent() const { return translucent_; }
  // Grey 245/255 at alpha 0.9 when translucent, 1.0 otherwise.
  void setTranslucent(bool translucent);
  const pf::ViewPtr& backgroundView() const { return backgroundView_; }
  void setBackgroundView(pf::ViewPtr view);
  pf::EdgeInsets contentEdgeInsets() const { return contentEdgeInsets_; }
  void setContentEdgeInsets(pf::EdgeInsets insets) { contentEdgeInsets_ = insets; }
  std::shared_ptr<TKTabBarDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<TKTabBarDelegate> delegate) { delegate_ = std::move(delegate); }

  // The items' touch-down handler.
  void tabBarItemWasSelected(pf::Control& sender);

  void layoutSubviews() override;

 private:
  std::optional<std::size_t> indexOf(const TKTabBarItem* item) const;

  bool translucent_ = false;
  std::weak_ptr<TKTabBarDelegate> delegate_;
  std::vector<std::shared_ptr<TKTabBarItem>> items_;
  std::weak_ptr<TKTabBarItem> selectedItem_;
  pf::ViewPtr backgroundView_;
  double itemWidth_ = 0;
  pf::EdgeInsets contentEdgeInsets_;
};

}  // namespace ui
