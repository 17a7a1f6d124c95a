/*
 * Keeps one line of text and its editing state, and drives both through simulated keyboard
 * actions. Each action asks the delegate first, changes state next and then tells control targets
 * and, for text changes, notification observers. Focus changes follow the same order, with
 * editing_ separating a field being edited from an idle one. Drawing picks text, bullets or
 * placeholder from the current state.
 */
#include "platform/uikit/TextField.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/UIKitConstants.h"
#include "platform/uikit/Window.h"

namespace pf {

TextField::TextField(const Rect& frame) : Control(frame) {
  attrs_.numberOfLines = 1;
  attrs_.lineBreakMode = LineBreakMode::Clip;
}

void TextField::setText(std::string text) {
  text_ = std::move(text);
  setNeedsDisplay();
}

bool TextField::becomeFirstResponder() {
  if (editing_) return true;
  auto d = delegate();
  if (d && !d->textFieldShouldBeginEditing(*this)) return false;
  // The base class may still refuse focus after the delegate agreed; nothing has changed by then.
  if (!View::becomeFirstResponder()) return false;
  // Set before anyone is told, so a callback that asks for focus again returns at the top.
  editing_ = true;
  if (d) d->textFieldDidBeginEditing(*this);
  sendActionsForControlEvents(ControlEvent::EditingDidBegin);
  NotificationCenter::defaultCenter().post(kKeyboardWillShowNotification, nullptr);
  NotificationCenter::defaultCenter().post(kKeyboardDidShowNotification, nullptr);
  return true;
}

bool TextField::resignFirstResponder() {
  if (!editing_) return View::resignFirstResponder();
  auto d = delegate();
  // A refusal leaves both focus and editing_ as they were.
  if (d && !d->textFieldShouldEndEditing(*this)) return false;
  View::resignFirstResponder();
  editing_ = false;
  if (d) d->textFieldDidEndEditing(*this);
  sendActionsForControlEvents(ControlEvent::EditingDidEnd);
  NotificationCenter::defaultCenter().post(kKeyboardWillHideNotification, nullptr);
  NotificationCenter::defaultCenter().post(kKeyboardDidHideNotification, nullptr);
  return true;
}

bool TextField::typeText(const std::string& typed) {
  if (!isEnabled()) return false;
  // A field outside any window (an alert's, say) still takes typing: it is
  // focused in the alert's own window on the phone.
  if (!editing_) {
    if (window()) {
      if (!becomeFirstResponder()) return false;
    } else {
      auto d = delegate();
      if (d && !d->textFieldShouldBeginEditing(*this)) return false;
      // No responder change or keyboard notification happens on this path, but
      // resignFirstResponder ends this editing too, since it looks at editing_.
      editing_ = true;
      if (d) d->textFieldDidBeginEditing(*this);
      sendActionsForControlEvents(ControlEvent::EditingDidBegin);
    }
  }
  // Fetched anew, because the callbacks above may have replaced the delegate.
  auto d = delegate();
  // The delegate counts in UTF-16 units: "a" followed by an emoji outside the basic plane gives 3.
  // Length 0 below marks a pure insertion.
  std::size_t end = text::utf16Length(text_);
  if (d && !d->shouldChangeCharacters(*this, end, 0, typed)) return false;
  text_ += typed;
  setNeedsDisplay();
  sendActionsForControlEvents(ControlEvent::EditingChanged);
  NotificationCenter::defaultCenter().post(kTextFieldTextDidChangeNotification, this);
  return true;
}

bool TextField::pressReturn() {
  auto d = delegate();
  if (d && !d->textFieldShouldReturn(*this)) return false;
  // Text and editing_ stay untouched here; ending the editing is left to whoever handles the
  // event.
  sendActionsForControlEvents(ControlEvent::EditingDidEndOnExit);
  return true;
}

bool TextField::clearText() {
  auto d = delegate();
  if (d && !d->textFieldShouldClear(*this)) return false;
  text_.clear();
  setNeedsDisplay();
  sendActionsForControlEvents(ControlEvent::EditingChanged);
  NotificationCenter::defaultCenter().post(kTextFieldTextDidChangeNotification, this);
  return true;
}

void TextField::drawRect(BitmapContext& ctx, const Rect&) {
  Rect b = bounds();
  if (borderStyle_ != TextBorderStyle::None) {
    ctx.setStrokeColor(Color::white(0.8, 1.0));
    ctx.setLineWidth(1.0);
    ctx.beginPath();
    // The half-unit inset keeps a stroke of width 1 inside the bounds, as it spreads 0.5 to either
    // side of its path.
    ctx.addPath(borderStyle_ == TextBorderStyle::RoundedRect
                    ? Path::roundedRect(b.insetBy(0.5, 0.5), 5.0)
                    : Path::rect(b.insetBy(0.5, 0.5)));
    ctx.strokePath();
  }
  // A copy, so the placeholder's grey does not replace the field's own text colour.
  TextAttributes attrs = attrs_;
  std::string shown = text_;
  if (shown.empty()) {
    shown = placeholder_;
    attrs.foregroundColor = Color::white(0.7, 1.0);
  } else if (secure_) {
    shown.clear();
    // One bullet per UTF-16 unit, so a character made of a surrogate pair shows two.
    for (std::size_t i = 0, n = text::utf16Length(text_); i < n; ++i) shown += "\u2022";
  }
  if (shown.empty()) return;
  Rect inner = b.insetBy(borderStyle_ == TextBorderStyle::None ? 0 : 7, 0);
  double h = attrs.font.lineHeight();
  // Centres the line vertically: in bounds from 0 to 30, a line height of 20 starts at 5.
  ctx.drawText(shown, Rect(inner.origin.x, inner.midY() - h / 2, inner.size.width, h), attrs);
}

}  // namespace pf
