// PGSScanHelpController — the scanning help screen: a web view showing the
// bundle page "zbar-help.html", told why it was opened ("INFO" from the info
// button, "FAIL" after a picture without a barcode), with a Done button and
// a back button while the page can go back. Links outside the bundle open
// in the system browser only after the user confirms. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/UIKitConstants.h"
#include "platform/uikit/View.h"
#include "platform/uikit/ViewController.h"
#include "platform/webview/WebView.h"

namespace vsec {

class PGSScanHelpController;

class PGSScanHelpDelegate {
 public:
  virtual ~PGSScanHelpDelegate() = default;
  virtual void helpControllerDidFinish(PGSScanHelpController& help) = 0;
};

class PGSScanHelpController : public pf::ViewController,
                              public pf::WebViewDelegate,
                              public pf::AlertViewDelegate {
 public:
  // initWithReason: ("INFO" when none is given).
  static std::shared_ptr<PGSScanHelpController> create(std::optional<std::string> reason = {});
  explicit PGSScanHelpController(std::string reason);
  ~PGSScanHelpController() override;
  std::string className() const override { return "PGSScanHelpController"; }

  const std::string& reason() const { return reason_; }
  std::shared_ptr<PGSScanHelpDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<PGSScanHelpDelegate> d) { delegate_ = std::move(d); }

  // The Done button.
  void dismiss();
  void setInterfaceOrientationSupported(pf::InterfaceOrientation o, bool supported);
  bool isInterfaceOrientationSupported(pf::InterfaceOrientation o) const;
  bool shouldAutorotateToInterfaceOrientation(pf::InterfaceOrientation o) const override {
    return isInterfaceOrientationSupported(o);
  }
  void willAnimateRotationToInterfaceOrientation(pf::InterfaceOrientation, double);

  // -- what tests and the owner look at --
  const std::shared_ptr<pf::WebView>& webView() const { return webView_; }
  const pf::ViewPtr& toolbar() const { return toolbar_; }
  const std::vector<std::shared_ptr<pf::BarButtonItem>>& toolbarItems() const { return items_; }
  const std::shared_ptr<pf::BarButtonItem>& doneButton() const { return doneBtn_; }
  const std::shared_ptr<pf::BarButtonItem>& backButton() const { return backBtn_; }
  const std::optional<pf::URL>& linkURL() const { return linkURL_; }
  // Times the reason was handed to the page.
  int reasonCalls() const { return reasonCalls_; }

  // -- view life --
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // -- web view delegate --
  bool shouldStartLoadWithRequest(pf::WebView&, const pf::net::URLRequest& request,
                                  pf::WebViewNavigationType type) override;
  void webViewDidFinishLoad(pf::WebView& webView) override;

  // -- alert delegate --
  void clickedButtonAtIndex(pf::AlertView&, std::int64_t index) override;

 private:
  void cleanup();

  std::string reason_;
  std::weak_ptr<PGSScanHelpDelegate> delegate_;
  std::shared_ptr<pf::WebView> webView_;
  pf::ViewPtr toolbar_;
  std::vector<std::shared_ptr<pf::BarButtonItem>> items_;
  std::shared_ptr<pf::BarButtonItem> doneBtn_;
  std::shared_ptr<pf::BarButtonItem> backBtn_;
  std::shared_ptr<pf::BarButtonItem> space_;
  std::optional<pf::URL> linkURL_;
  std::uint64_t orientations_ = 0;
  int reasonCalls_ = 0;
};

using PGSScanHelpControllerPtr = std::shared_ptr<PGSScanHelpController>;

}  // namespace vsec
