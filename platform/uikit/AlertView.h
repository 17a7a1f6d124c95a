// pf::AlertView — a modal alert with buttons and optional text fields
// (UIAlertView), and the registry of alerts on screen that tests and the
// demo driver use to read them, press their buttons and type into them.
//
// Buttons: with a cancel title it is button 0 and the other titles follow;
// addButtonWithTitle appends. Styles 0–3 give no field, one secure field,
// one plain field, or a login field and a secure password field.
//
// Pressing button i (tapButton, AlertRegistry::tap): the delegate hears
// clickedButtonAtIndex(i) and willDismissWithButtonIndex(i) at once; the
// alert leaves the registry; didDismissWithButtonIndex(i) follows on the
// next turn of the main loop, after the (instant) dismissal animation.
// The delegate is held weakly; a delegate that is gone hears nothing.
// show() may be called from any thread: the alert appears on the main
// thread. Everything else is main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Geometry.h"
#include "platform/uikit/TextField.h"

namespace pf {

class AlertView;

class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  virtual void clickedButtonAtIndex(AlertView&, std::int64_t index) { (void)index; }
  virtual void alertViewCancel(AlertView&) {}
  virtual void willPresentAlertView(AlertView&) {}
  virtual void didPresentAlertView(AlertView&) {}
  virtual void willDismissWithButtonIndex(AlertView&, std::int64_t index) { (void)index; }
  virtual void didDismissWithButtonIndex(AlertView&, std::int64_t index) { (void)index; }
  virtual bool shouldEnableFirstOtherButton(AlertView&) { return true; }
};

enum class AlertViewStyle : int {
  Default = 0,
  SecureTextInput = 1,
  PlainTextInput = 2,
  LoginAndPasswordInput = 3,
};

class AlertView : public Object {
 public:
  AlertView(std::string title, std::string message,
            const std::shared_ptr<AlertViewDelegate>& delegate,
            std::optional<std::string> cancelButtonTitle,
            const std::vector<std::string>& otherButtonTitles);
  static std::shared_ptr<AlertView> make(std::string title, std::string message,
                                         const std::shared_ptr<AlertViewDelegate>& delegate,
                                         std::optional<std::string> cancelButtonTitle,
                                         const std::vector<std::string>& otherButtonTitles = {}) {
    return std::make_shared<AlertView>(std::move(title), std::move(message), delegate,
                                       std::move(cancelButtonTitle), otherButtonTitles);
  }
  std::string className() const override { return "UIAlertView"; }

  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  const std::string& message() const { return message_; }
  void setMessage(std::string m) { message_ = std::move(m); }
  std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<AlertViewDelegate>& d) { delegate_ = d; }
  std::int64_t tag() const { return tag_; }
  void setTag(std::int64_t t) { tag_ = t; }

  // The new button's index.
  std::int64_t addButtonWithTitle(std::string title);
  std::int64_t numberOfButtons() const { return static_cast<std::int64_t>(buttons_.size()); }
  // "" for an index out of range.
  std::string buttonTitleAtIndex(std::int64_t index) const;
  std::int64_t cancelButtonIndex() const { return cancelIndex_; }
  void setCancelButtonIndex(std::int64_t i) { cancelIndex_ = i; }
  // The first button that is not the cancel button; -1 when none.
  std::int64_t firstOtherButtonIndex() const;

  AlertViewStyle alertViewStyle() const { return style_; }
  void setAlertViewStyle(AlertViewStyle style);
  // The style's field at `index`; null when the style has none there.
  std::shared_ptr<TextField> textFieldAtIndex(std::size_t index) const;
  std::size_t numberOfTextFields() const { return fields_.size(); }

  bool isVisible() const { return visible_; }
  void show();
  // Dismisses as if button `index` was chosen, without "clicked".
  void dismissWithClickedButtonIndex(std::int64_t index, bool animated);
  // The user pressed button `index`: clicked, then dismissed. False when the
  // alert is not visible or the index is out of range.
  bool tapButton(std::int64_t index);

  // Draws the alert as the screen shows it, centred in `screen` (the
  // context's user space): a rounded box with the title, the message, the
  // style's text fields (a secure one as dots) and the buttons under
  // hairlines, two side by side, more stacked. Lays its fields out there.
  // The dimming of what lies behind is the screen's (see
  // pf::screenSnapshotContext).
  void drawOnScreen(BitmapContext& ctx, const Rect& screen);

 private:
  void showOnMain();
  std::string title_;
  std::string message_;
  std::weak_ptr<AlertViewDelegate> delegate_;
  std::int64_t tag_ = 0;
  std::vector<std::string> buttons_;
  std::int64_t cancelIndex_ = -1;
  AlertViewStyle style_ = AlertViewStyle::Default;
  std::vector<std::shared_ptr<TextField>> fields_;
  bool visible_ = false;
};

// The alerts on screen, in the order they were shown (the last one on top).
// Main thread only.
class AlertRegistry {
 public:
  static std::vector<std::shared_ptr<AlertView>> visibleAlerts();
  static std::shared_ptr<AlertView> topAlert();
  static std::size_t count();
  // Presses button `index` of the top alert; false when there is none.
  static bool tap(std::int64_t index);
  // Types into field `field` of the top alert; false when there is none.
  static bool typeText(std::size_t field, const std::string& text);
  // Sees each alert as it is shown (true) and as it goes (false): for
  // tracing tools such as the demo driver. An empty function stops it.
  using Observer = std::function<void(const AlertView& alert, bool shown)>;
  static void setObserver(Observer observer);

 private:
  friend class AlertView;
  static void add(const std::shared_ptr<AlertView>& alert);
  static void remove(const AlertView* alert);
};

}  // namespace pf
