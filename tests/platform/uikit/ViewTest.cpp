/*
 * Exercises views and the stock controls built on them: geometry, the view tree, layout and
 * drawing, touch actions, text and animation. HookView writes its callbacks to a log owned by the
 * test, which shows both their order and whether they ran inside the call or on the next main-loop
 * turn. Geometry cases compare exact numbers, so most of them can be worked out by hand from the
 * rectangles given. Tests that replace something shared, such as the text measurer or the clock,
 * put it back before they end, since later tests run in the same process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/ScrollView.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/VisualEffectView.h"
#include "platform/uikit/Window.h"
#include "tests/platform/uikit/UIKitFixtures.h"

namespace pf {
namespace {

using testing::mainTurn;
using Log = std::vector<std::string>;

// Records tree, layout and drawing hooks under a name, telling a null superview or window apart
// from a real one. The log is a raw pointer, so it must outlive the view.
class HookView : public View {
 public:
  // The 10 by 10 size is what the display test later expects of the backing store.
  HookView(std::string name, Log* log) : View(Rect(0, 0, 10, 10)), name_(std::move(name)), log_(log) {}
  void willMoveToSuperview(View* s) override { note(s ? "willMoveToSuperview" : "willMoveToSuperview(null)"); }
  void didMoveToSuperview() override { note("didMoveToSuperview"); }
  void willMoveToWindow(Window* w) override { note(w ? "willMoveToWindow" : "willMoveToWindow(null)"); }
  void didMoveToWindow() override { note("didMoveToWindow"); }
  void layoutSubviews() override { note("layoutSubviews"); }
  bool drawsContent() const override { return true; }
  void drawRect(BitmapContext& ctx, const Rect& r) override {
    note("drawRect");
    ctx.setFillColor(Color::red());
    ctx.fillRect(r);
  }

 private:
  void note(const std::string& what) { log_->push_back(name_ + "." + what); }
  std::string name_;
  Log* log_;
};

TEST(ViewTest, FrameBoundsCentreAndTransformStayConsistent) {
  auto v = std::make_shared<View>(Rect(10, 20, 100, 50));
  EXPECT_EQ(v->bounds(), Rect(0, 0, 100, 50));
  // The centre is the origin plus half the size: 10 + 50 and 20 + 25.
  EXPECT_EQ(v->center(), Point(60, 45));
  v->setCenter(Point(50, 25));
  EXPECT_EQ(v->frame(), Rect(0, 0, 100, 50));
  v->setBounds(Rect(0, 0, 40, 40));
  // The centre stays at (50, 25), so a 40 by 40 box starts at 50 - 20 = 30 and 25 - 20 = 5.
  EXPECT_EQ(v->frame(), Rect(30, 5, 40, 40)) << "bounds grow about the centre";
  v->setTransform(AffineTransform::makeScale(2, 2));
  // Scaling by 2 about the same centre gives 80 by 80, starting at 50 - 40 = 10 and 25 - 40 = -15.
  EXPECT_EQ(v->frame(), Rect(10, -15, 80, 80));
  EXPECT_EQ(v->bounds().size, Size(40, 40)) << "the transform leaves the bounds alone";
  // The identity is restored first, so the frame set next equals the bounds size again; its centre
  // is 1 + 1.5 and 2 + 2.
  v->setTransform(AffineTransform::identity());
  v->setFrame(Rect(1, 2, 3, 4));
  EXPECT_EQ(v->bounds(), Rect(0, 0, 3, 4));
  EXPECT_EQ(v->center(), Point(2.5, 4));

  auto child = std::make_shared<View>(Rect(5, 5, 10, 10));
  auto parent = std::make_shared<View>(Rect(100, 100, 50, 50));
  parent->addSubview(child);
  EXPECT_EQ(child->convertPointToView(Point(0, 0), parent.get()), Point(5, 5));
  // A null view means the topmost view's own coordinates, so the parent's origin of (100, 100) is
  // not added.
  EXPECT_EQ(child->convertPointToView(Point(0, 0), nullptr), Point(5, 5))
      << "the top view's own space is the base";
  // Moving the bounds origin scrolls the parent but does not change the child's place in the
  // parent's coordinates. Going back, (10, 0) less the child's origin (5, 5) is (5, -5).
  parent->setBounds(Rect(10, 0, 50, 50));  // scrolled by 10
  EXPECT_EQ(child->convertPointToView(Point(0, 0), parent.get()), Point(5, 5));
  EXPECT_EQ(parent->convertPointToView(Point(10, 0), child.get()), Point(5, -5));
}

TEST(ViewTest, SubviewOperationsKeepViewsAndLayersInStep) {
  auto root = std::make_shared<View>(Rect(0, 0, 100, 100));
  auto a = std::make_shared<View>();
  auto b = std::make_shared<View>();
  auto c = std::make_shared<View>();
  auto dim = Layer::create();
  root->addSubview(a);
  root->addSubview(b);
  root->layer()->insertSublayer(dim, 0);  // a dimming layer under every subview
  // The index counts subviews, not layers. Used directly on the layers d, a, b it would put c in
  // front of a, giving "dcab" instead of "dacb".
  root->insertSubview(c, 1);
  auto names = [&] {
    std::string s;
    for (auto& v : root->subviews()) s += v == a ? "a" : v == b ? "b" : "c";
    return s;
  };
  auto layerOrder = [&] {
    std::string s;
    for (auto& l : root->layer()->sublayers()) {
      s += l == dim ? "d" : l == a->layer() ? "a" : l == b->layer() ? "b" : "c";
    }
    return s;
  };
  EXPECT_EQ(names(), "acb");
  EXPECT_EQ(layerOrder(), "dacb");
  root->bringSubviewToFront(a.get());
  EXPECT_EQ(names(), "cba");
  EXPECT_EQ(layerOrder(), "dcba");
  root->sendSubviewToBack(b.get());
  EXPECT_EQ(names(), "bca");
  // An index past the end is taken as the end. The view is already last, so re-inserting it
  // changes nothing and adds no duplicate.
  root->insertSubview(a, 99);
  EXPECT_EQ(names(), "bca");
  // Swaps the first and last of b, c, a; the layers must follow while the extra layer stays at the
  // bottom.
  root->exchangeSubviews(0, 2);
  EXPECT_EQ(names(), "acb");
  EXPECT_EQ(layerOrder(), "dacb");
  c->removeFromSuperview();
  EXPECT_EQ(names(), "ab");
  EXPECT_EQ(c->superview(), nullptr);
  EXPECT_EQ(c->layer()->superlayer(), nullptr);
  // root already contains a, so this would make root its own ancestor. The call has no effect
  // rather than failing.
  a->addSubview(root);  // a cycle: refused
  EXPECT_EQ(root->superview(), nullptr);
  a->setTag(42);
  EXPECT_EQ(root->viewWithTag(42), a.get());
  EXPECT_EQ(root->viewWithTag(43), nullptr);
}

TEST(ViewTest, MoveHooksInOrderAndWindowOnlyWhenItChanges) {
  Log log;
  auto window = std::make_shared<Window>();
  auto container = std::make_shared<View>();
  auto v = std::make_shared<HookView>("v", &log);
  auto w = std::make_shared<HookView>("w", &log);
  // Nested before anything is logged, so the later steps show whether window changes reach a view
  // below the one being moved.
  v->addSubview(w);
  log.clear();
  container->addSubview(v);
  // The container is in no window yet, so v changes superview without any window hook.
  EXPECT_EQ(log, (Log{"v.willMoveToSuperview", "v.didMoveToSuperview"}));
  log.clear();
  window->addSubview(container);
  // The container is what moved, so v's superview hooks stay silent. The will-hooks run through
  // the whole subtree, parent first, before any did-hook.
  EXPECT_EQ(log, (Log{"v.willMoveToWindow", "w.willMoveToWindow", "v.didMoveToWindow",
                      "w.didMoveToWindow"}));
  EXPECT_EQ(w->window(), window.get());
  log.clear();
  v->removeFromSuperview();
  // The superview hooks enclose the window hooks. w keeps its superview v and so hears about the
  // window alone.
  EXPECT_EQ(log, (Log{"v.willMoveToSuperview(null)", "v.willMoveToWindow(null)",
                      "w.willMoveToWindow(null)", "v.didMoveToWindow", "w.didMoveToWindow",
                      "v.didMoveToSuperview"}));
  EXPECT_EQ(w->window(), nullptr);
}

TEST(ViewTest, LayoutAndDisplayRunOnceOnTheNextTurn) {
  Log log;
  auto v = std::make_shared<HookView>("v", &log);
  v->setNeedsLayout();
  v->setNeedsLayout();
  v->setNeedsDisplay();
  v->setNeedsDisplay();
  EXPECT_TRUE(log.empty()) << "nothing inline";
  // Two requests of each kind collapse into one call each, with layout ahead of drawing. The view
  // is in no window, so the pass does not depend on being on screen.
  mainTurn();
  EXPECT_EQ(log, (Log{"v.layoutSubviews", "v.drawRect"}));
  auto backing = v->layer()->backingStore();
  ASSERT_NE(backing, nullptr) << "drawn into a bitmap context";
  EXPECT_EQ(backing->size(), Size(10, 10));
  log.clear();
  v->setNeedsLayout();
  // Runs the pending layout at once and clears the request, which leaves the second call nothing
  // to do.
  v->layoutIfNeeded();
  v->layoutIfNeeded();
  EXPECT_EQ(log, (Log{"v.layoutSubviews"}));
}

TEST(ViewTest, AutoresizingSharesTheChangeAmongFlexibleParts) {
  auto parent = std::make_shared<View>(Rect(0, 0, 100, 100));
  struct Case {
    std::uint32_t mask;
    Rect expected;
  };
  // The parent grows by 100 across and 50 down. A flexible size takes that itself, 20 + 100 and 20
  // + 50; flexible left and top margins push the child instead, to 10 + 100 and 10 + 50.
  std::vector<Case> cases = {
      {Autoresizing::None, Rect(10, 10, 20, 20)},
      {Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight, Rect(10, 10, 120, 70)},
      {Autoresizing::FlexibleLeftMargin | Autoresizing::FlexibleTopMargin, Rect(110, 60, 20, 20)},
      // Left 10 and right 70 share +100 by their lengths: 12.5 and 87.5.
      {Autoresizing::FlexibleLeftMargin | Autoresizing::FlexibleRightMargin, Rect(22.5, 10, 20, 20)},
  };
  for (const auto& c : cases) {
    // Goes back to the starting size before the child is added, so that each case sees the same
    // growth and not the shrinking.
    parent->setFrame(Rect(0, 0, 100, 100));
    auto child = std::make_shared<View>(Rect(10, 10, 20, 20));
    child->setAutoresizingMask(c.mask);
    parent->addSubview(child);
    parent->setFrame(Rect(0, 0, 200, 150));
    EXPECT_EQ(child->frame(), c.expected) << c.mask;
    child->removeFromSuperview();
  }
}

TEST(ViewTest, ControlsSendActionsToTargetsHeldWeakly) {
  struct Target {
    int taps = 0;
    void tapped(Control&) { ++taps; }
  };
  auto target = std::make_shared<Target>();
  auto button = std::make_shared<Button>(Rect(0, 0, 50, 30));
  std::vector<std::uint32_t> events;
  button->addTarget(target, &Target::tapped, ControlEvent::TouchUpInside);
  // The address of events serves as the key under which removeTarget later finds this action.
  button->addAction(&events, [&](Control&) { events.push_back(1); }, ControlEvent::TouchDown);
  EXPECT_EQ(button->allControlEvents(), ControlEvent::TouchUpInside | ControlEvent::TouchDown);
  // One simulated tap sends both touch-down and touch-up-inside, so each of the two registrations
  // fires once.
  EXPECT_TRUE(button->simulateTap());
  EXPECT_EQ(target->taps, 1);
  EXPECT_EQ(events.size(), 1u);
  button->removeTarget(&events, ControlEvent::AllEvents);
  // Just the expired target is still registered. The tap still reports success, and the unchanged
  // event count shows that the action was really removed.
  target.reset();
  EXPECT_TRUE(button->simulateTap()) << "a gone target is skipped, not called";
  EXPECT_EQ(events.size(), 1u);
  button->setHidden(true);
  // A hidden button refuses the tap altogether, unlike one whose target has gone.
  EXPECT_FALSE(button->simulateTap());
}

TEST(ViewTest, ButtonShowsPerStateTitlesAndImages) {
  auto red = BitmapContext::createImageContext(Size(4, 4), false, 1);
  red->setFillColor(Color::red());
  red->fillRect(Rect(0, 0, 4, 4));
  ImagePtr image = red->makeImage();
  auto button = std::make_shared<Button>(Rect(0, 0, 100, 40));
  button->setTitle("前往更新", ControlState::Normal);
  button->setTitle("按下", ControlState::Highlighted);
  button->setImage(image, ControlState::Selected);
  EXPECT_EQ(button->currentTitle(), "前往更新");
  EXPECT_EQ(button->currentImage(), nullptr);
  button->setHighlighted(true);
  EXPECT_EQ(button->currentTitle(), "按下");
  EXPECT_EQ(button->titleLabel()->text(), "按下");
  button->setHighlighted(false);
  button->setSelected(true);
  // Selected has an image but no title of its own, so each property falls back separately.
  EXPECT_EQ(button->currentTitle(), "前往更新") << "the normal state's title stands in";
  EXPECT_EQ(button->currentImage(), image);
  // The image view gets its place during layout, so this must run before its frame is read. The
  // image keeps its 4 by 4 size and is not stretched over the button.
  button->layoutIfNeeded();
  EXPECT_EQ(button->imageView()->superview(), button.get());
  EXPECT_EQ(button->imageView()->frame().size, Size(4, 4));
  EXPECT_FALSE(button->imageView()->isHidden());
}

TEST(ViewTest, LabelSizesItsTextWithTheMeasurerInForce) {
  TextMeasurer::install(std::make_shared<FixedWidthTextMeasurer>(10, 20));
  auto label = std::make_shared<Label>();
  label->setText("hello");
  // Five characters at 10 wide and 20 high. A zero width here means no limit, not no room.
  EXPECT_EQ(label->sizeThatFits(Size(0, 0)), Size(50, 20));
  label->setNumberOfLines(0);
  label->setText("hello world");
  EXPECT_EQ(label->sizeThatFits(Size(60, 0)), Size(50, 40)) << "wrapped at the space";
  label->setFrame(Rect(0, 0, 60, 10));
  // Uses the label's current width of 60 as the limit and ignores its height of 10, which would
  // not hold two lines.
  label->sizeToFit();
  EXPECT_EQ(label->bounds().size, Size(50, 40)) << "fits the width it has";
  // Withdraws the fixed-width measurer so that later tests do not measure with it.
  TextMeasurer::install(nullptr);
}

TEST(ViewTest, TextFieldAsksItsDelegateAndEndEditingResigns) {
  class Limit : public TextFieldDelegate {
   public:
    std::vector<std::string> calls;
    bool shouldChangeCharacters(TextField&, std::size_t location, std::size_t length,
                                const std::string& s) override {
      calls.push_back(std::to_string(location) + "," + std::to_string(length) + ":" + s);
      return s != "x";
    }
    void textFieldDidEndEditing(TextField&) override { calls.push_back("end"); }
  };
  auto window = std::make_shared<Window>();
  window->makeKeyAndVisible();
  auto form = std::make_shared<View>(Rect(0, 0, 300, 100));
  window->addSubview(form);
  auto field = std::make_shared<TextField>(Rect(0, 0, 200, 30));
  // The keyboard type does not filter input: the Chinese text typed below is accepted.
  field->setKeyboardType(KeyboardType::NumberPad);
  form->addSubview(field);
  auto delegate = std::make_shared<Limit>();
  field->setDelegate(delegate);
  int changes = 0;
  auto token = NotificationCenter::defaultCenter().addObserverForName(
      kTextFieldTextDidChangeNotification, field.get(), nullptr,
      [&](const Notification&) { ++changes; });
  // Typing also makes the field first responder, without a separate request.
  EXPECT_TRUE(field->typeText("中文"));
  EXPECT_TRUE(field->isFirstResponder());
  EXPECT_FALSE(field->typeText("x"));
  EXPECT_TRUE(field->typeText("1"));
  EXPECT_EQ(field->text(), "中文1");
  // The refused "x" posts no change, so three attempts give two notifications.
  EXPECT_EQ(changes, 2);
  // The two Chinese characters are two UTF-16 units but six UTF-8 bytes, so the next location is
  // 2, and it is still 2 after the refusal.
  EXPECT_EQ(delegate->calls, (Log{"0,0:中文", "2,0:x", "2,0:1"})) << "ranges in UTF-16 units";
  // Asked of the window, this has to find the field two levels down, inside the form.
  EXPECT_TRUE(window->endEditing(true));
  EXPECT_FALSE(field->isFirstResponder());
  EXPECT_EQ(delegate->calls.back(), "end");
  // The block refers to the local changes, so it is removed before the test returns.
  NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(ViewTest, FlagsAndStateObjects) {
  ScopedVirtualClock clock;
  auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorStyle::WhiteLarge);
  EXPECT_EQ(spinner->bounds().size, Size(37, 37));
  EXPECT_TRUE(spinner->isHidden()) << "hidden while stopped";
  spinner->startAnimating();
  EXPECT_TRUE(spinner->isAnimating());
  EXPECT_FALSE(spinner->isHidden());
  spinner->stopAnimating();
  EXPECT_TRUE(spinner->isHidden());

  auto blur = std::make_shared<VisualEffectView>(VisualEffect::blur(BlurEffectStyle::Dark),
                                                 Rect(0, 0, 100, 100));
  auto vibrancy = std::make_shared<VisualEffectView>(VisualEffect::vibrancy(BlurEffectStyle::Dark),
                                                     Rect(0, 0, 100, 100));
  blur->contentView()->addSubview(vibrancy);
  EXPECT_EQ(blur->contentView()->frame(), Rect(0, 0, 100, 100));
  EXPECT_EQ(vibrancy->effect()->kind, VisualEffect::Kind::Vibrancy);

  auto scroll = std::make_shared<ScrollView>(Rect(0, 0, 100, 100));
  scroll->setBounces(false);
  scroll->setContentSize(Size(100, 500));
  scroll->setContentOffset(Point(0, 120));
  EXPECT_EQ(scroll->contentOffset(), Point(0, 120));
  // Scrolling is stored as the bounds origin, so the two values must agree.
  EXPECT_EQ(scroll->bounds().origin, Point(0, 120));

  std::vector<ImagePtr> frames;
  for (int i = 0; i < 3; ++i) {
    frames.push_back(Image::withBitmap(BitmapContext::createPixelContext(1, 1)->makeBitmap()));
  }
  auto imageView = std::make_shared<ImageView>(Rect(0, 0, 10, 10));
  imageView->setAnimationImages(frames);
  // Three frames in 0.3 s last 0.1 s each. At 0.15 s the second frame shows; at 0.35 s the single
  // loop is over and the last frame, index 2, remains.
  imageView->setAnimationDuration(0.3);
  imageView->setAnimationRepeatCount(1);
  imageView->startAnimating();
  EXPECT_EQ(imageView->currentAnimationFrame(), 0u);
  clock.advance(0.15);
  EXPECT_EQ(imageView->currentAnimationFrame(), 1u);
  clock.advance(0.2);
  EXPECT_FALSE(imageView->isAnimating()) << "one loop only";
  EXPECT_EQ(imageView->currentAnimationFrame(), 2u);
}

TEST(ViewDeathTest, MutatingAViewOffTheMainThreadIsCaughtInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds do not check";
#else
  // This style starts the child by running the test binary again instead of merely forking, which
  // matters because the statement creates a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto v = std::make_shared<View>();
  // The join keeps the child from finishing before the thread has made its call. The pattern also
  // requires the message to name the method and a source position in View.cpp.
  EXPECT_DEATH(
      {
        std::thread t([v] { v->setAlpha(0.5); });
        t.join();
      },
      "dispatch: setAlpha ran off the main thread \\(.*View.cpp:[0-9]+\\)");
#endif
}

}  // namespace
}  // namespace pf
