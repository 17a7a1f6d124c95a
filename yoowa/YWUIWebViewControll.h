// YWUIWebViewControll — the page controller of the web authorisation: a
// web view the size of the main screen that loads what it is told, and that
// tells its delegate before every load whether the page wants the cancel
// button hidden (a URL with "#hide") or shown. Main thread.
#pragma once

#include <memory>
#include <string>

#include "platform/uikit/ViewController.h"
#include "platform/webview/WebView.h"

namespace yoowa {

class YWUIWebViewControllDelegate {
 public:
  virtual ~YWUIWebViewControllDelegate() = default;
  virtual bool respondsToOnHiddenLeftBar() const { return true; }
  virtual bool respondsToOnShowLeftBar() const { return true; }
  virtual void onHiddenLeftBar() {}
  virtual void onShowLeftBar() {}
};

class YWUIWebViewControll : public pf::ViewController, public pf::WebViewDelegate {
 public:
  // Keeps the delegate without owning it.
  static std::shared_ptr<YWUIWebViewControll> initWithDelegate(
      const std::shared_ptr<YWUIWebViewControllDelegate>& delegate);
  std::string className() const override { return "YWUIWebViewControll"; }

  void viewDidLoad() override;
  // Loads the URL made from `url` (nothing when the text is no URL).
  void refresh(const std::string& url);
  std::shared_ptr<pf::WebView> webView() const { return webView_; }

  bool shouldStartLoadWithRequest(pf::WebView& webView, const pf::net::URLRequest& request,
                                  pf::WebViewNavigationType type) override;

 private:
  std::shared_ptr<pf::WebView> webView_;
  std::weak_ptr<YWUIWebViewControllDelegate> delegate_;
};

}  // namespace yoowa
