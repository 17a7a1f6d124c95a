/*
 * Drives a web view on behalf of the algorithm kit and passes its events back. A load records its
 * own URL, and the navigation callback uses that record to tell the kit's load from those the page
 * starts, leaving the decision to the kit. The kit is held weakly, so once it is gone navigations
 * are refused and load results are dropped.
 */
#include "VsecSecurity/tsc/codes/internal/AlgorithmPageHost.h"

#include <filesystem>

#include "VsecSecurity/tsc/codes/DIVIZAlgorithmKit.h"
#include "platform/foundation/SequenceChecker.h"

namespace vsec::algorithm_internal {

bool isInsideFolder(const pf::URL& url, const std::string& folder) {
  if (!url.isFileURL() || folder.empty()) return false;
  if (url.hasAuthority() && !url.host().empty() && url.host() != "localhost") return false;
  const std::filesystem::path path = std::filesystem::path(url.path()).lexically_normal();
  const std::filesystem::path base = std::filesystem::path(folder).lexically_normal();
  // Comparing by path components keeps siblings out: for base "/a/pkg", "/a/pkg2/x" gives
  // "../pkg2/x", which a plain prefix test would accept. The folder itself gives "." and does not
  // count as inside.
  const std::filesystem::path rel = path.lexically_relative(base);
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
}

PageHost::PageHost(std::weak_ptr<DIVIZAlgorithmKit> kit, std::string folder)
    : kit_(std::move(kit)), folder_(std::move(folder)) {
  webView_ = std::make_shared<pf::WebView>();
  webView_->setAllowsXMLHttpRequest(false);
  // The filter owns a copy of the folder, so it does not depend on this object's lifetime.
  webView_->setSubresourceFilter([folder = folder_](const pf::URL& url) { return isInsideFolder(url, folder); });
}

PageHost::~PageHost() {
  // The delegate is detached first so that stopping the load cannot call back into an object being
  // destroyed.
  webView_->setDelegate(nullptr);
  webView_->stopLoading();
}

void PageHost::load(const std::string& path) {
  PF_DCHECK_ON_MAIN_THREAD();
  // shared_from_this() needs an owning shared_ptr, which does not exist yet in the constructor, so
  // the delegate is set here.
  webView_->setDelegate(shared_from_this());
  const pf::URL url = pf::URL::fileURL(path);
  // Recorded before the request starts, since the view may ask about the navigation during
  // loadRequest.
  ownLoad_ = url.string();
  webView_->loadRequest(pf::net::URLRequest(url));
}

void PageHost::evaluate(std::string script) {
  PF_DCHECK_ON_MAIN_THREAD();
  webView_->stringByEvaluatingJavaScriptFromString(std::move(script));
}

bool PageHost::shouldStartLoadWithRequest(pf::WebView&, const pf::net::URLRequest& request,
                                          pf::WebViewNavigationType type) {
  const std::string text = request.url() ? request.url()->string() : std::string();
  const bool own = type == pf::WebViewNavigationType::Other && !ownLoad_.empty() && text == ownLoad_;
  // The record serves once: a later navigation to the same URL is no longer the kit's own.
  if (own) ownLoad_.clear();
  auto kit = kit_.lock();
  if (!kit) return false;
  const bool inside = request.url() && isInsideFolder(*request.url(), folder_);
  const std::string path = request.url() ? request.url()->path() : std::string();
  return kit->shouldStartLoad(path, own, inside);
}

void PageHost::webViewDidFinishLoad(pf::WebView&) {
  if (auto kit = kit_.lock()) kit->webViewDidFinishLoad();
}

void PageHost::didFailLoadWithError(pf::WebView&, const pf::ErrorPtr&) {
  if (auto kit = kit_.lock()) kit->webViewDidFailLoad();
}

}  // namespace vsec::algorithm_internal
