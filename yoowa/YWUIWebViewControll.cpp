/*
 * Shows pages in a web view and turns each load request into a hint to the delegate about its left
 * bar. refresh forces the view to load, viewDidLoad creates the web view with this controller as
 * its delegate, and the load then comes back through shouldStartLoadWithRequest.
 */
#include "yoowa/YWUIWebViewControll.h"

#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/Screen.h"

namespace yoowa {

std::shared_ptr<YWUIWebViewControll> YWUIWebViewControll::initWithDelegate(
    const std::shared_ptr<YWUIWebViewControllDelegate>& delegate) {
  auto vc = std::make_shared<YWUIWebViewControll>();
  vc->delegate_ = delegate;
  return vc;
}

void YWUIWebViewControll::viewDidLoad() {
  webView_ = std::make_shared<pf::WebView>(pf::Screen::main().bounds());
  webView_->setDelegate(std::static_pointer_cast<pf::WebViewDelegate>(self<YWUIWebViewControll>()));
  webView_->setUserInteractionEnabled(true);
  view()->addSubview(webView_);
}

void YWUIWebViewControll::refresh(const std::string& url) {
  PF_DCHECK_ON_MAIN_THREAD();
  auto parsed = pf::URL::parse(url);
  if (!parsed) return;
  // Without this call webView_ could still be null on the next line.
  view();  // loads the view, and with it the web view
  webView_->loadRequest(pf::net::URLRequest(*parsed));
}

bool YWUIWebViewControll::shouldStartLoadWithRequest(pf::WebView&,
                                                     const pf::net::URLRequest& request,
                                                     pf::WebViewNavigationType) {
  // Once the delegate is gone there is no hint, but the page still loads.
  if (auto d = delegate_.lock()) {
    std::string text = request.url() ? request.url()->string() : std::string();
    // Matches anywhere in the text, so "#hidebar" counts too; a request without a URL counts as
    // show.
    if (text.find("#hide") != std::string::npos) {
      if (d->respondsToOnHiddenLeftBar()) d->onHiddenLeftBar();
    } else if (d->respondsToOnShowLeftBar()) {
      d->onShowLeftBar();
    }
  }
  return true;
}

}  // namespace yoowa
