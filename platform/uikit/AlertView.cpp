#include "platform/uikit/AlertView.h"

#include <algorithm>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/MainThread.h"

namespace pf {
namespace {

std::vector<std::shared_ptr<AlertView>>& shown() {
  static auto* list = new std::vector<std::shared_ptr<AlertView>>();
  return *list;
}

}  // namespace

AlertView::AlertView(std::string title, std::string message,
                     const std::shared_ptr<AlertViewDelegate>& delegate,
                     std::optional<std::string> cancelButtonTitle,
                     const std::vector<std::string>& otherButtonTitles)
    : title_(std::move(title)), message_(std::move(message)), delegate_(delegate) {
  if (cancelButtonTitle) {
    buttons_.push_back(*cancelButtonTitle);
    cancelIndex_ = 0;
  }
  for (const auto& t : otherButtonTitles) buttons_.push_back(t);
}

std::int64_t AlertView::addButtonWithTitle(std::string title) {
  buttons_.push_back(std::move(title));
  return numberOfButtons() - 1;
}

std::string AlertView::buttonTitleAtIndex(std::int64_t index) const {
  if (index < 0 || index >= numberOfButtons()) return {};
  return buttons_[static_cast<std::size_t>(index)];
}

std::int64_t AlertView::firstOtherButtonIndex() const {
  for (std::int64_t i = 0; i < numberOfButtons(); ++i) {
    if (i != cancelIndex_) return i;
  }
  return -1;
}

void AlertView::setAlertViewStyle(AlertViewStyle style) {
  style_ = style;
  fields_.clear();
  auto field = [](bool secure, const char* placeholder) {
    auto f = std::make_shared<TextField>(Rect(0, 0, 240, 24));
    f->setSecureTextEntry(secure);
    f->setPlaceholder(placeholder);
    f->setBorderStyle(TextBorderStyle::Line);
    return f;
  };
  switch (style) {
    case AlertViewStyle::SecureTextInput: fields_.push_back(field(true, "")); break;
    case AlertViewStyle::PlainTextInput: fields_.push_back(field(false, "")); break;
    case AlertViewStyle::LoginAndPasswordInput:
      fields_.push_back(field(false, "Login"));
      fields_.push_back(field(true, "Password"));
      break;
    case AlertViewStyle::Default: break;
  }
}

std::shared_ptr<TextField> AlertView::textFieldAtIndex(std::size_t index) const {
  return index < fields_.size() ? fields_[index] : nullptr;
}

void AlertView::show() {
  auto self = std::static_pointer_cast<AlertView>(shared_from_this());
  if (RunLoop::isMainThread()) {
    showOnMain();
  } else {
    dispatch::async(dispatch::mainQueue(), [self] { self->showOnMain(); });
  }
}

void AlertView::showOnMain() {
  if (visible_) return;
  auto d = delegate();
  if (d) d->willPresentAlertView(*this);
  visible_ = true;
  AlertRegistry::add(std::static_pointer_cast<AlertView>(shared_from_this()));
  if (d) d->didPresentAlertView(*this);
}

void AlertView::dismissWithClickedButtonIndex(std::int64_t index, bool) {
  assertMainThread("AlertView::dismissWithClickedButtonIndex");
  if (!visible_) return;
  auto self = std::static_pointer_cast<AlertView>(shared_from_this());
  if (auto d = delegate()) d->willDismissWithButtonIndex(*this, index);
  visible_ = false;
  for (auto& f : fields_) {
    if (f->isEditing()) f->resignFirstResponder();
  }
  AlertRegistry::remove(this);
  std::weak_ptr<AlertViewDelegate> weak = delegate_;
  RunLoop::main().perform([self, weak, index] {
    if (auto d = weak.lock()) d->didDismissWithButtonIndex(*self, index);
  });
}

bool AlertView::tapButton(std::int64_t index) {
  assertMainThread("AlertView::tapButton");
  if (!visible_ || index < 0 || index >= numberOfButtons()) return false;
  auto self = std::static_pointer_cast<AlertView>(shared_from_this());
  if (auto d = delegate()) d->clickedButtonAtIndex(*this, index);
  dismissWithClickedButtonIndex(index, true);
  return true;
}

std::vector<std::shared_ptr<AlertView>> AlertRegistry::visibleAlerts() {
  assertMainThread("AlertRegistry::visibleAlerts");
  return shown();
}

std::shared_ptr<AlertView> AlertRegistry::topAlert() {
  assertMainThread("AlertRegistry::topAlert");
  return shown().empty() ? nullptr : shown().back();
}

std::size_t AlertRegistry::count() { return shown().size(); }

bool AlertRegistry::tap(std::int64_t index) {
  auto top = topAlert();
  return top && top->tapButton(index);
}

bool AlertRegistry::typeText(std::size_t field, const std::string& text) {
  auto top = topAlert();
  if (!top) return false;
  auto f = top->textFieldAtIndex(field);
  return f && f->typeText(text);
}

namespace {
AlertRegistry::Observer& alertObserver() {
  static AlertRegistry::Observer* observer = new AlertRegistry::Observer();
  return *observer;
}
}  // namespace

void AlertRegistry::setObserver(Observer observer) { alertObserver() = std::move(observer); }

void AlertRegistry::add(const std::shared_ptr<AlertView>& alert) {
  shown().push_back(alert);
  if (const Observer& observer = alertObserver()) observer(*alert, true);
}

void AlertRegistry::remove(const AlertView* alert) {
  auto& list = shown();
  const bool wasShown = std::any_of(list.begin(), list.end(),
                                    [alert](const std::shared_ptr<AlertView>& a) { return a.get() == alert; });
  if (wasShown && alertObserver()) alertObserver()(*alert, false);
  list.erase(std::remove_if(list.begin(), list.end(),
                            [alert](const std::shared_ptr<AlertView>& a) { return a.get() == alert; }),
             list.end());
}

}  // namespace pf
