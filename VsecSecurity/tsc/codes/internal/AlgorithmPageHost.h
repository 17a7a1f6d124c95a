// The algorithm kit's hidden web view: loads the package's page, runs
// doGenerate in it and hands every navigation the page asks for to the
// kit. The page is confined: no XMLHttpRequest, script files only from
// inside the package folder. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/webview/WebView.h"

namespace vsec {
class DIVIZAlgorithmKit;
}

namespace vsec::algorithm_internal {

// Whether `url` is a file URL of something inside `folder` (after "." and
// ".." are resolved).
bool isInsideFolder(const pf::URL& url, const std::string& folder);

class PageHost : public pf::WebViewDelegate, public std::enable_shared_from_this<PageHost> {
 public:
  PageHost(std::weak_ptr<DIVIZAlgorithmKit> kit, std::string folder);
  ~PageHost() override;
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // Loads the page at `path` (a file inside the folder).
  void load(const std::string& path);
  void evaluate(std::string script);
  const std::shared_ptr<pf::WebView>& webView() const { return webView_; }

  bool shouldStartLoadWithRequest(pf::WebView& view, const pf::net::URLRequest& request,
                                  pf::WebViewNavigationType type) override;
  void webViewDidFinishLoad(pf::WebView& view) override;
  void didFailLoadWithError(pf::WebView& view, const pf::ErrorPtr& error) override;

 private:
  std::weak_ptr<DIVIZAlgorithmKit> kit_;
  std::string folder_;
  std::shared_ptr<pf::WebView> webView_;
  // The URL of the kit's own load, until the view asks about it.
  std::string ownLoad_;
};

}  // namespace vsec::algorithm_internal
