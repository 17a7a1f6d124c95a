/*
 * Lays out tab items in a row over a background view and turns touch-downs into selections.
 * setItems wires each item to tabBarItemWasSelected, which finds the sender's index, lets the
 * delegate refuse, selects through setSelectedItem and reports back. Delegate and selected item
 * are held weakly, so each use locks them and copes with null. layoutSubviews recomputes the item
 * width, so a width set by hand lasts only until the next layout that yields one above 0.
 */
#include "ui/TKTabBar.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/UIKitConstants.h"

namespace ui {

using pf::Rect;

TKTabBar::TKTabBar(const Rect& frame) : View(frame) {
  backgroundView_ = std::make_shared<pf::View>(Rect());
  addSubview(backgroundView_);
  setTranslucent(false);
}

void TKTabBar::setItems(std::vector<std::shared_ptr<TKTabBarItem>> items) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Unwired before removal, so an old item that someone still holds no longer selects in this bar.
  for (const auto& item : items_) {
    item->removeTarget(this, pf::ControlEvent::TouchDown);
    item->removeFromSuperview();
  }
  items_ = std::move(items);
  std::weak_ptr<TKTabBar> weak = self<TKTabBar>();
  for (const auto& item : items_) {
    item->addAction(
        this,
        [weak](pf::Control& sender) {
          if (auto bar = weak.lock()) bar->tabBarItemWasSelected(sender);
        },
        pf::ControlEvent::TouchDown);
    addSubview(item);
  }
}

void TKTabBar::setSelectedItem(const std::shared_ptr<TKTabBarItem>& item) {
  PF_DCHECK_ON_MAIN_THREAD();
  auto current = selectedItem_.lock();
  if (item == current) return;
  if (current) current->setSelected(false);
  // A null item clears the selection.
  selectedItem_ = item;
  if (item) item->setSelected(true);
}

void TKTabBar::setItemWidth(double width) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (width > 0) itemWidth_ = width;
}

void TKTabBar::setHeight(double height) {
  PF_DCHECK_ON_MAIN_THREAD();
  Rect f = frame();
  setFrame(Rect(f.origin.x, f.origin.y, f.size.width, height));
}

double TKTabBar::minimumContentHeight() const {
  double m = frame().size.height;
  for (const auto& item : items_) {
    // An item height of 0 means the item takes the bar's height. A bar of 49 with items of 0 and
    // 40 gives 40; an item of 60 would leave 49.
    if (item->itemHeight() != 0) m = std::min(m, item->itemHeight());
  }
  return m;
}

void TKTabBar::setTranslucent(bool translucent) {
  PF_DCHECK_ON_MAIN_THREAD();
  translucent_ = translucent;
  double grey = 245.0 / 255.0;
  backgroundView_->setBackgroundColor(pf::Color(grey, grey, grey, translucent ? 0.9 : 1.0));
}

void TKTabBar::setBackgroundView(pf::ViewPtr view) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(view);
  if (backgroundView_) insertSubview(backgroundView_, 0);
}

std::optional<std::size_t> TKTabBar::indexOf(const TKTabBarItem* item) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].get() == item) return i;
  }
  return std::nullopt;
}

void TKTabBar::tabBarItemWasSelected(pf::Control& sender) {
  PF_DCHECK_ON_MAIN_THREAD();
  auto index = indexOf(dynamic_cast<TKTabBarItem*>(&sender));
  if (!index) return;
  auto delegate = delegate_.lock();
  // An empty optional does not equal false, so a delegate without an opinion allows the selection.
  if (delegate && delegate->tabBarShouldSelectItemAtIndex(*this, *index) == false) return;
  setSelectedItem(items_[*index]);
  delegate = delegate_.lock();
  if (delegate) {
    // Looked up anew, so the delegate hears of the item selected now. Touching the already
    // selected item is reported too.
    if (auto selected = indexOf(selectedItem_.lock().get())) {
      delegate->tabBarDidSelectItemAtIndex(*this, *selected);
    }
  }
}

void TKTabBar::layoutSubviews() {
  pf::Size size = frame().size;
  double w = size.width;
  double h = size.height;
  double m = minimumContentHeight();
  if (backgroundView_) backgroundView_->setFrame(Rect(0, h - m, w, h));
  if (items_.empty()) return;
  const pf::EdgeInsets& in = contentEdgeInsets_;
  double available = w - in.left - in.right;
  // 320 across 3 items rounds to 107 each, 321 in all. A result of 0 or less is ignored and the
  // previous width stays.
  setItemWidth(std::round(static_cast<float>(available / static_cast<double>(items_.size()))));
  for (std::size_t i = 0; i < items_.size(); ++i) {
    TKTabBarItem& item = *items_[i];
    // Items are aligned at the bottom: in a bar of 49 without insets, an item of 60 starts at -11
    // and rises above the bar.
    double itemHeight = item.itemHeight() != 0 ? item.itemHeight() : h;
    item.setFrame(Rect(in.left + static_cast<double>(i) * itemWidth_,
                       std::round(static_cast<float>(h - itemHeight)) - in.top, itemWidth_,
                       itemHeight - in.bottom));
    item.setNeedsDisplay();
  }
}

}  // namespace ui
