/*
 * Shows a bundled help page and keeps its buttons in step with the page history. viewDidLoad
 * builds the views and starts the load with the web view hidden; webViewDidFinishLoad then passes
 * on the reason, fades the view in and picks the buttons. Requests for anything but a file are
 * refused, remembered in linkURL_ and opened only from the alert's answer. The object hands out
 * shared pointers to itself, so it must be owned by one.
 */
#include "VsecSecurity/barcode/PGSScanHelpController.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/graphics/Image.h"
#include "platform/uikit/Application.h"

namespace vsec {

namespace {

constexpr double kToolbarHeight = 44;

}  // namespace

std::shared_ptr<PGSScanHelpController> PGSScanHelpController::create(std::optional<std::string> reason) {
  return std::make_shared<PGSScanHelpController>(reason ? *reason : std::string("INFO"));
}

PGSScanHelpController::PGSScanHelpController(std::string reason) : reason_(std::move(reason)) {}

PGSScanHelpController::~PGSScanHelpController() { cleanup(); }

void PGSScanHelpController::cleanup() {
  // webView() gives out the shared pointer, so the web view may live on; it is stopped and loses
  // its delegate before being let go.
  if (webView_) {
    webView_->stopLoading();
    webView_->setDelegate(nullptr);
  }
  toolbar_.reset();
  webView_.reset();
  doneBtn_.reset();
  backBtn_.reset();
  space_.reset();
  items_.clear();
}

void PGSScanHelpController::viewDidLoad() {
  pf::ViewController::viewDidLoad();
  const pf::ViewPtr& root = view();
  pf::Rect bounds = root->bounds();
  double w, h;
  // Without a size yet, a 320 by 480 frame is assumed, which leaves 480 - 44 = 436 for the page
  // above the toolbar.
  if (bounds.size.width == 0 || bounds.size.height == 0) {
    root->setFrame(pf::Rect(0, 0, 320, 480));
    w = 320;
    h = 436;
  } else {
    w = bounds.size.width;
    h = bounds.size.height - kToolbarHeight;
  }
  const pf::Color background = pf::Color::white(0.125, 1);
  root->setBackgroundColor(background);
  root->setAutoresizingMask(0x12);

  webView_ = pf::View::make<pf::WebView>(pf::Rect(0, 0, w, h));
  webView_->setDelegate(std::static_pointer_cast<PGSScanHelpController>(shared_from_this()));
  webView_->setBackgroundColor(background);
  webView_->setAutoresizingMask(0x12 | 0x20);
  // Being hidden also marks the first load: webViewDidFinishLoad passes the reason on only in that
  // state.
  webView_->setHidden(true);
  root->addSubview(webView_);

  toolbar_ = pf::View::make<pf::View>(pf::Rect(0, h, w, kToolbarHeight));
  toolbar_->setAutoresizingMask(0x02 | 0x08 | 0x10);
  root->addSubview(toolbar_);
  auto self = std::static_pointer_cast<PGSScanHelpController>(shared_from_this());
  space_ = std::make_shared<pf::BarButtonItem>("", pf::BarButtonItem::Style::Plain);
  doneBtn_ = pf::BarButtonItem::make("Done", pf::BarButtonItem::Style::Done, self,
                                     &PGSScanHelpController::dismiss);
  backBtn_ = std::make_shared<pf::BarButtonItem>("", pf::BarButtonItem::Style::Plain);
  const std::string backImage = pf::Bundle::main().pathForResource("zbar-back", "png");
  if (!backImage.empty()) backBtn_->setImage(pf::Image::withContentsOfFile(backImage));
  std::weak_ptr<pf::WebView> web = webView_;
  backBtn_->setAction([web](pf::BarButtonItem&) {
    if (auto v = web.lock()) v->goBack();
  });
  items_ = {space_, doneBtn_};

  const std::string page = pf::Bundle::main().pathForResource("zbar-help", "html");
  if (!page.empty()) webView_->loadRequest(pf::net::URLRequest(pf::URL::fileURL(page)));
}

void PGSScanHelpController::viewWillAppear(bool animated) {
  if (webView_) {
    // A page still loading is hidden again, so its finish is treated as a first showing. The
    // delegate is put back because viewWillDisappear removes it.
    if (webView_->isLoading()) webView_->setHidden(true);
    webView_->setDelegate(std::static_pointer_cast<PGSScanHelpController>(shared_from_this()));
  }
  pf::ViewController::viewWillAppear(animated);
}

void PGSScanHelpController::viewWillDisappear(bool animated) {
  if (webView_) {
    webView_->stopLoading();
    webView_->setDelegate(nullptr);
  }
  pf::ViewController::viewWillDisappear(animated);
}

void PGSScanHelpController::willAnimateRotationToInterfaceOrientation(pf::InterfaceOrientation,
                                                                      double) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (webView_) webView_->reload();
}

void PGSScanHelpController::dismiss() {
  PF_DCHECK_ON_MAIN_THREAD();
  // With a delegate, closing the screen is left to it.
  if (auto d = delegate()) {
    d->helpControllerDidFinish(*this);
  } else {
    dismissViewController(true);
  }
}

void PGSScanHelpController::setInterfaceOrientationSupported(pf::InterfaceOrientation o,
                                                             bool supported) {
  PF_DCHECK_ON_MAIN_THREAD();
  const auto bit = static_cast<unsigned>(o);
  // A shift by 64 or more is undefined, so such values are ignored. Orientation 3 sets bit 3, the
  // value 8.
  if (bit >= 64) return;
  if (supported) {
    orientations_ |= std::uint64_t{1} << bit;
  } else {
    orientations_ &= ~(std::uint64_t{1} << bit);
  }
}

bool PGSScanHelpController::isInterfaceOrientationSupported(pf::InterfaceOrientation o) const {
  const auto bit = static_cast<unsigned>(o);
  pf::ViewController* parent = parentViewController();
  // The parent is asked only while no orientation is set here. With 1 and 3 set the mask is 10, so
  // 3 is allowed and 2 is not. With no parent and an empty mask, every orientation is refused.
  if (!parent || orientations_ != 0) return bit < 64 && ((orientations_ >> bit) & 1) != 0;
  return parent->shouldAutorotateToInterfaceOrientation(o);
}

bool PGSScanHelpController::shouldStartLoadWithRequest(pf::WebView&,
                                                       const pf::net::URLRequest& request,
                                                       pf::WebViewNavigationType) {
  const auto& url = request.url();
  if (url && url->isFileURL()) return true;
  // The load is refused at once because the alert is answered later; clickedButtonAtIndex then
  // reads the link from here. A request without a URL also comes this way and leaves linkURL_
  // empty.
  linkURL_ = url;
  auto self = std::static_pointer_cast<PGSScanHelpController>(shared_from_this());
  auto alert = pf::AlertView::make("Open External Link",
                                   "Close this application and open link in Safari?", self,
                                   std::string("Cancel"), {"OK"});
  alert->show();
  return false;
}

void PGSScanHelpController::webViewDidFinishLoad(pf::WebView& webView) {
  // Once the page is shown, later loads such as the reload on rotation skip this part and only
  // update the buttons.
  if (webView.isHidden()) {
    // The reason goes to the page as a script value, never spliced into
    // script text.
    if (auto context = webView.javaScriptContext()) {
      pf::Value argument = pf::Value::dictionary();
      argument.set("reason", pf::Value(reason_));
      context->callFunctionAsync("onScanHelp", {argument});
      ++reasonCalls_;
    }
    std::weak_ptr<pf::WebView> web = webView_;
    pf::View::animate(0.3, [web] {
      if (auto v = web.lock()) v->setHidden(false);
    });
  }
  // The first item tells which set is in place, so the list is rebuilt only when the back state
  // has changed.
  const bool showsBack = !items_.empty() && items_.front() == backBtn_;
  if (webView.canGoBack() != showsBack) {
    if (webView.canGoBack()) {
      items_ = {backBtn_, space_, doneBtn_};
    } else {
      items_ = {space_, doneBtn_};
    }
  }
}

void PGSScanHelpController::clickedButtonAtIndex(pf::AlertView&, std::int64_t index) {
  // Index 0 is Cancel and 1 is OK; without a remembered link nothing is opened.
  if (index != 0 && linkURL_) pf::Application::shared().openURL(linkURL_->string());
}

}  // namespace vsec
