// pf::TextField — an editable line of text (UITextField), with its delegate
// (held weakly) asked before editing starts and before every change.
//
// typeText() is the simulated keyboard: the field becomes first responder
// (beginning editing) when it is not, each call is one change at the end of
// the text that the delegate may refuse, and an accepted change sends
// EditingChanged and posts the text-did-change notification. setText() is
// the program's own change and tells nobody. A secure field draws bullets.
#pragma once

#include <memory>
#include <string>

#include "platform/graphics/TextMeasurer.h"
#include "platform/uikit/Control.h"

namespace pf {

class TextField;

class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
  virtual void textFieldDidBeginEditing(TextField&) {}
  virtual bool textFieldShouldEndEditing(TextField&) { return true; }
  virtual void textFieldDidEndEditing(TextField&) {}
  // `location` and `length` count UTF-16 units of the current text.
  virtual bool shouldChangeCharacters(TextField&, std::size_t location, std::size_t length,
                                      const std::string& replacement) {
    (void)location;
    (void)length;
    (void)replacement;
    return true;
  }
  virtual bool textFieldShouldClear(TextField&) { return true; }
  virtual bool textFieldShouldReturn(TextField&) { return true; }
};

enum class TextBorderStyle : int { None = 0, Line = 1, Bezel = 2, RoundedRect = 3 };
enum class ReturnKeyType : int { Default = 0, Go = 1, Next = 4, Search = 6, Done = 9 };

class TextField : public Control {
 public:
  explicit TextField(const Rect& frame = Rect());
  std::string className() const override { return "UITextField"; }

  const std::string& text() const { return text_; }
  void setText(std::string text);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string p) { placeholder_ = std::move(p); setNeedsDisplay(); }
  bool isSecureTextEntry() const { return secure_; }
  void setSecureTextEntry(bool s) { secure_ = s; setNeedsDisplay(); }
  KeyboardType keyboardType() const { return keyboardType_; }
  void setKeyboardType(KeyboardType k) { keyboardType_ = k; }
  ReturnKeyType returnKeyType() const { return returnKeyType_; }
  void setReturnKeyType(ReturnKeyType r) { returnKeyType_ = r; }
  const Font& font() const { return attrs_.font; }
  void setFont(Font f) { attrs_.font = std::move(f); setNeedsDisplay(); }
  Color textColor() const { return attrs_.foregroundColor; }
  void setTextColor(Color c) { attrs_.foregroundColor = c; setNeedsDisplay(); }
  TextAlignment textAlignment() const { return attrs_.alignment; }
  void setTextAlignment(TextAlignment a) { attrs_.alignment = a; setNeedsDisplay(); }
  TextBorderStyle borderStyle() const { return borderStyle_; }
  void setBorderStyle(TextBorderStyle s) { borderStyle_ = s; setNeedsDisplay(); }
  int clearButtonMode() const { return clearButtonMode_; }
  void setClearButtonMode(int m) { clearButtonMode_ = m; }
  bool isEditing() const { return editing_; }

  std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<TextFieldDelegate>& d) { delegate_ = d; }

  // The simulated keyboard (see above). False when the field cannot take
  // focus or the delegate refused the change.
  bool typeText(const std::string& text);
  // The simulated return key: asks the delegate and sends
  // EditingDidEndOnExit when it agrees.
  bool pressReturn();
  // The clear button: asks the delegate, then empties the text.
  bool clearText();

  bool canBecomeFirstResponder() const override { return isEnabled(); }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;

  bool drawsContent() const override { return true; }
  void drawRect(BitmapContext& ctx, const Rect& rect) override;

 private:
  std::string text_;
  std::string placeholder_;
  bool secure_ = false;
  KeyboardType keyboardType_ = KeyboardType::Default;
  ReturnKeyType returnKeyType_ = ReturnKeyType::Default;
  TextAttributes attrs_;
  TextBorderStyle borderStyle_ = TextBorderStyle::None;
  int clearButtonMode_ = 0;
  bool editing_ = false;
  std::weak_ptr<TextFieldDelegate> delegate_;
};

}  // namespace pf
