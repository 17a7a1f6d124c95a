/*
 * Keeps the modal alerts that are on screen in one process-wide list and takes each from show to
 * dismissal, telling its delegate along the way. Showing appends the alert to the list and
 * dismissing erases it, so the list's last entry is the top alert, which taps and typed text are
 * sent to. The list holds strong references and thus keeps a shown alert alive without help from
 * its creator. Drawing is separate from this flow: it measures the texts, sizes a box from them
 * and paints it into whatever context it is given.
 */
#include "platform/uikit/AlertView.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/graphics/Path.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/uikit/LayerRenderer.h"

namespace pf {
namespace {

// Allocated once and never freed, so the list is still usable while static objects are being
// destroyed at exit.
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
  // The cancel title goes in first, so cancel "No" with others {"Yes"} gives No = 0 and Yes = 1.
  // Without one, cancelIndex_ stays -1 and the other titles start at 0.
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

// A cancelIndex_ of -1 matches no button, so the answer is then 0 whenever there is a button at
// all.
std::int64_t AlertView::firstOtherButtonIndex() const {
  for (std::int64_t i = 0; i < numberOfButtons(); ++i) {
    if (i != cancelIndex_) return i;
  }
  return -1;
}

// Builds new fields on every call, even for the style already set: text typed into the old ones
// goes with them, and pointers from textFieldAtIndex no longer belong to the alert.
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
  // Needs the alert to be owned by a shared_ptr. The queued block holds this reference, so the
  // alert survives until the main thread shows it even if the caller lets go.
  auto self = std::static_pointer_cast<AlertView>(shared_from_this());
  if (RunLoop::isMainThread()) {
    showOnMain();
  } else {
    dispatch::async(dispatch::mainQueue(), [self] { self->showOnMain(); });
  }
}

void AlertView::showOnMain() {
  if (visible_) return;
  // One strong reference spans both calls, so a delegate that heard willPresent also hears
  // didPresent.
  auto d = delegate();
  if (d) d->willPresentAlertView(*this);
  visible_ = true;
  AlertRegistry::add(std::static_pointer_cast<AlertView>(shared_from_this()));
  if (d) d->didPresentAlertView(*this);
}

void AlertView::dismissWithClickedButtonIndex(std::int64_t index, bool) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!visible_) return;
  // The registry may own the last other reference; this one keeps the object valid after remove()
  // and, through the posted block, until didDismiss has run.
  auto self = std::static_pointer_cast<AlertView>(shared_from_this());
  if (auto d = delegate()) d->willDismissWithButtonIndex(*this, index);
  // Cleared before the fields resign and the observer is told, so a second dismissal started from
  // there returns at the check above.
  visible_ = false;
  for (auto& f : fields_) {
    if (f->isEditing()) f->resignFirstResponder();
  }
  AlertRegistry::remove(this);
  // Taken now, so a setDelegate before the next turn doesn't change who hears didDismiss. Being
  // weak, it doesn't prolong the delegate's life.
  std::weak_ptr<AlertViewDelegate> weak = delegate_;
  RunLoop::main().perform([self, weak, index] {
    if (auto d = weak.lock()) d->didDismissWithButtonIndex(*self, index);
  });
}

bool AlertView::tapButton(std::int64_t index) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!visible_ || index < 0 || index >= numberOfButtons()) return false;
  auto self = std::static_pointer_cast<AlertView>(shared_from_this());
  // The delegate may dismiss the alert itself in here; the call below then finds it no longer
  // visible and does nothing, so will and didDismiss are not sent twice.
  if (auto d = delegate()) d->clickedButtonAtIndex(*this, index);
  dismissWithClickedButtonIndex(index, true);
  return true;
}

namespace {
// The platform's alert metrics, in points.
constexpr double kAlertWidth = 270;
constexpr double kAlertInset = 16;
constexpr double kAlertCorner = 7;
constexpr double kButtonHeight = 44;
constexpr double kFieldHeight = 24;
const Color kAlertTint{0.0, 0.478, 1.0, 1.0};

void hairline(BitmapContext& ctx, Point from, Point to) {
  ctx.setStrokeColor(Color::white(0.75, 1.0));
  ctx.setLineWidth(0.5);
  ctx.strokeLineSegments({from, to});
}
}  // namespace

// Works out every height first, because the box is centred by its total. With a title 21 high, a
// message 16 high, no fields and two buttons, content is 20 + 21 + 4 + 16 + 20 = 81 and the total
// 125; on a 320 x 480 screen the box starts at x 25, y 178.
void AlertView::drawOnScreen(BitmapContext& ctx, const Rect& screen) {
  const double textWidth = kAlertWidth - 2 * kAlertInset;
  TextAttributes titleAttrs;
  titleAttrs.font = Font::boldSystemFont(17);
  titleAttrs.alignment = TextAlignment::Center;
  TextAttributes messageAttrs;
  messageAttrs.font = Font::systemFont(13);
  messageAttrs.alignment = TextAlignment::Center;
  auto height = [&](const std::string& text, const TextAttributes& attrs) {
    // A zero height marks the text as absent: it is not drawn, and the 4-point gap between title
    // and message goes too.
    if (text.empty()) return 0.0;
    return std::ceil(boundingRectForText(text, Size(textWidth, 0), StringDrawing::UsesLineFragmentOrigin, attrs)
                         .size.height);
  };
  const double titleHeight = height(title_, titleAttrs);
  const double messageHeight = height(message_, messageAttrs);
  double content = 20 + titleHeight + (titleHeight > 0 && messageHeight > 0 ? 4 : 0) + messageHeight;
  // An offset from the box's top, not a screen position. With 61 used so far and two fields it is
  // 75, and content grows to 75 + 48 = 123 before the bottom margin.
  const double fieldsTop = content + (fields_.empty() ? 0 : 14);
  if (!fields_.empty()) content = fieldsTop + static_cast<double>(fields_.size()) * kFieldHeight;
  content += 20;
  const std::size_t buttons = buttons_.size();
  const bool sideBySide = buttons == 2;
  const double buttonsHeight =
      buttons == 0 ? 0 : (sideBySide ? kButtonHeight : static_cast<double>(buttons) * kButtonHeight);
  const double total = content + buttonsHeight;
  const Rect box(std::round(screen.midX() - kAlertWidth / 2), std::round(screen.midY() - total / 2), kAlertWidth,
                 total);

  // Everything up to the restore is clipped to the rounded outline, which is why the square fills
  // and hairlines don't show past the corners.
  ctx.saveGState();
  ctx.beginPath();
  ctx.addPath(Path::roundedRect(box, kAlertCorner));
  ctx.clip();
  ctx.setFillColor(Color::white(0.97, 1.0));
  ctx.fillRect(box);
  double y = box.origin.y + 20;
  if (titleHeight > 0) {
    ctx.drawText(title_, Rect(box.origin.x + kAlertInset, y, textWidth, titleHeight), titleAttrs);
    y += titleHeight + (messageHeight > 0 ? 4 : 0);
  }
  if (messageHeight > 0) ctx.drawText(message_, Rect(box.origin.x + kAlertInset, y, textWidth, messageHeight), messageAttrs);
  // The fields draw themselves (a secure one as dots) on a white ground.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const Rect frame(box.origin.x + kAlertInset, box.origin.y + fieldsTop + static_cast<double>(i) * kFieldHeight,
                     textWidth, kFieldHeight);
    ctx.setFillColor(Color::white());
    ctx.fillRect(frame);
    const std::shared_ptr<TextField>& field = fields_[i];
    // Replaces the size given at creation with the box's text width, 270 - 32 = 238, and has to
    // come before the layer tree is prepared and rendered.
    field->setFrame(frame);
    field->setFont(Font::systemFont(13));
    field->layer()->prepareTreeForRendering();
    renderLayer(ctx, *field->layer());
    // The field's own line border, drawn darker where the fields meet.
    ctx.setStrokeColor(Color::white(0.6, 1.0));
    ctx.setLineWidth(0.5);
    // The inset is half the line width, which keeps the whole stroke inside the frame.
    ctx.strokeRect(frame.insetBy(0.25, 0.25));
  }
  // The buttons: the cancel button's title bold, every title in the tint.
  const double buttonsTop = box.origin.y + content;
  for (std::size_t i = 0; i < buttons; ++i) {
    // Two buttons share one row, each 135 wide; any other number stacks full-width rows at 0, 44,
    // 88 and so on below buttonsTop.
    Rect cell = sideBySide ? Rect(box.origin.x + static_cast<double>(i) * kAlertWidth / 2, buttonsTop,
                                  kAlertWidth / 2, kButtonHeight)
                           : Rect(box.origin.x, buttonsTop + static_cast<double>(i) * kButtonHeight, kAlertWidth,
                                  kButtonHeight);
    hairline(ctx, Point(cell.origin.x, cell.origin.y), Point(cell.maxX(), cell.origin.y));
    if (sideBySide && i == 1) hairline(ctx, Point(cell.origin.x, cell.origin.y), Point(cell.origin.x, cell.maxY()));
    TextAttributes attrs;
    attrs.font = static_cast<std::int64_t>(i) == cancelIndex_ ? Font::boldSystemFont(17) : Font::systemFont(17);
    attrs.foregroundColor = kAlertTint;
    attrs.alignment = TextAlignment::Center;
    attrs.numberOfLines = 1;
    attrs.lineBreakMode = LineBreakMode::TruncateTail;
    const double h = attrs.font.lineHeight();
    ctx.drawText(buttons_[i], Rect(cell.origin.x + 8, cell.midY() - h / 2, cell.size.width - 16, h), attrs);
  }
  ctx.restoreGState();
}

// Returns a copy, so a caller can dismiss alerts while looping over the result.
std::vector<std::shared_ptr<AlertView>> AlertRegistry::visibleAlerts() {
  PF_DCHECK_ON_MAIN_THREAD();
  return shown();
}

std::shared_ptr<AlertView> AlertRegistry::topAlert() {
  PF_DCHECK_ON_MAIN_THREAD();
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
  // Added before the observer is called, so an observer that asks the registry already finds the
  // alert there.
  shown().push_back(alert);
  if (const Observer& observer = alertObserver()) observer(*alert, true);
}

void AlertRegistry::remove(const AlertView* alert) {
  auto& list = shown();
  const bool wasShown = std::any_of(list.begin(), list.end(),
                                    [alert](const std::shared_ptr<AlertView>& a) { return a.get() == alert; });
  // Told while the list still holds the alert; an alert that isn't in the list is not reported.
  // The erase below scans afresh, so it doesn't depend on positions found before the observer ran.
  if (wasShown && alertObserver()) alertObserver()(*alert, false);
  list.erase(std::remove_if(list.begin(), list.end(),
                            [alert](const std::shared_ptr<AlertView>& a) { return a.get() == alert; }),
             list.end());
}

}  // namespace pf
