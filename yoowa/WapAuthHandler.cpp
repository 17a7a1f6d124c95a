/*
 * Runs a web login whose state is running_, the page and the uid. beginWapAuth presents a page and
 * loads the mobile-check URL; handleWapOAuthOpenUrl later loads the authorise URL in that page
 * with the same uid. The reply arrives in YWApi::handleAuthOpenUrl, which calls endWapAuth, while
 * the cancel button goes through cancelWapOAuth. The delegate is held weakly, so the caller must
 * keep it alive for it to hear of a cancel.
 */
#include "yoowa/WapAuthHandler.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/NavigationController.h"
#include "yoowa/NSString+YWApiNSStringURLArgumentsAdditions.h"
#include "yoowa/YWApi.h"
#include "yoowa/internal/Runtime.h"

namespace yoowa {
namespace {

// A uid in the range the pages expect (0 to 2^31 - 1), unguessable by
// another app that would answer in the flow's place.
std::uint64_t drawUid() {
  std::uint32_t value = 0;
  std::size_t got = 0;
  // getrandom may hand over fewer bytes than asked or be interrupted (EINTR), so the loop goes on
  // until all four are filled.
  while (got < sizeof value) {
    ssize_t n = ::getrandom(reinterpret_cast<char*>(&value) + got, sizeof value - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      value = std::random_device("/dev/urandom")();  // a kernel without getrandom
      break;
    }
  }
  return value & 0x7fffffffu;
}

std::string escaped(const Text& t) {
  return YWApiNSStringURLArgumentsAdditions::ywApi_stringByEscapingForURLArgument(t ? *t : "");
}

}  // namespace

std::shared_ptr<WapAuthHandler> WapAuthHandler::shareWapAuthHandlerInstance() {
  Runtime& rt = runtime();
  if (!rt.wapAuthHandler) rt.wapAuthHandler = std::make_shared<WapAuthHandler>();
  return rt.wapAuthHandler;
}

std::string WapAuthHandler::openPlatformURL() const {
  pf::Value v = pf::Settings::value("YoowaOpenPlatformURL");
  return v.isString() && !v.string().empty() ? v.string() : kDefaultOpenPlatformURL;
}

bool WapAuthHandler::beginWapAuth(const std::shared_ptr<SendAuthReq>& req,
                                  const pf::ViewControllerPtr& currentVC, const Text& appId,
                                  const std::shared_ptr<YWApiDelegate>& delegate) {
  PF_DCHECK_ON_MAIN_THREAD();
  // A running flow ends first. Its page must be gone before the new one can
  // be presented, so the new page goes up when the old one is dismissed.
  std::shared_ptr<YWUIWebViewControll> oldPage = running_ ? webViewController_ : nullptr;
  running_ = false;
  // Dropping the page makes getWebViewController build a new one below; oldPage keeps the old one
  // alive for its dismissal.
  webViewController_.reset();
  delegate_ = delegate;
  running_ = true;
  timeStamp_ = drawUid();
  sendAuthReq_ = req;
  appId_ = appId;
  auto page = getWebViewController();
  auto nav = pf::NavigationController::withRoot(page);
  auto present = [currentVC, nav] {
    if (currentVC) currentVC->presentViewController(nav, true);
  };
  if (oldPage) {
    dismiss(oldPage, true, present);
  } else {
    present();
  }
  auto self = shared_from_this();
  // The task holds the page and the handler, so both outlive the delay, and it builds the URL only
  // when it runs.
  pf::dispatch::after(0.1, pf::dispatch::mainQueue(),
                      [page, self] { page->refresh(self->getMobileCheckUrl()); });
  return true;
}

// App id "yw12" and uid 7 give "<base>/connect/mobilecheck?appid=yw12&uid=7"; the base should not
// end in "/", as the path brings its own.
std::string WapAuthHandler::getMobileCheckUrl() const {
  return pf::text::format("%s/connect/mobilecheck?appid=%s&uid=%llu", openPlatformURL().c_str(),
                          appId_.value_or("").c_str(), static_cast<unsigned long long>(timeStamp_));
}

std::shared_ptr<pf::BarButtonItem> WapAuthHandler::makeCancelButton() {
  return pf::BarButtonItem::make(kCancelTitle, pf::BarButtonItem::Style::Bordered,
                                 shared_from_this(), &WapAuthHandler::cancelWapOAuth);
}

// Builds the page on first need and returns the same one until a flow's start or end drops it.
// shared_from_this requires the handler to be owned by a shared_ptr.
std::shared_ptr<YWUIWebViewControll> WapAuthHandler::getWebViewController() {
  if (!webViewController_) {
    webViewController_ = YWUIWebViewControll::initWithDelegate(
        std::static_pointer_cast<YWUIWebViewControllDelegate>(shared_from_this()));
    webViewController_->navigationItem().setLeftBarButtonItem(makeCancelButton());
    webViewController_->setTitle(kTitle);
  }
  return webViewController_;
}

bool WapAuthHandler::handleWapOAuthOpenUrl(const std::string& url) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!running_ || !appId_) return false;
  std::string prefix = *appId_ + "://wapoauth?";
  if (!pf::text::startsWith(url, prefix)) return false;
  std::string rest = url.substr(prefix.size());
  if (rest.empty()) return false;
  const Text scope = sendAuthReq_ ? sendAuthReq_->scope() : std::nullopt;
  const Text state = sendAuthReq_ ? sendAuthReq_->state() : std::nullopt;
  std::string authorise = pf::text::format(
      "%s/connect/smsauthorize?appid=%s&redirect_uri=%s%%3A%%2F%%2Foauth&response_type=code"
      "&scope=%s&state=%s&uid=%llu&%s",
      openPlatformURL().c_str(), appId_->c_str(), appId_->c_str(),
      escaped(scope).c_str(), escaped(state).c_str(), static_cast<unsigned long long>(timeStamp_),
      rest.c_str());
  getWebViewController()->refresh(authorise);
  return true;
}

// beginWapAuth presents the page inside a navigation controller, so that is what gets dismissed
// when there is one. A null page returns without running `completion`.
void WapAuthHandler::dismiss(const std::shared_ptr<YWUIWebViewControll>& page, bool animated,
                             std::function<void()> completion) {
  if (!page) return;
  if (auto* nav = page->navigationController()) {
    nav->dismissViewController(animated, std::move(completion));
  } else {
    page->dismissViewController(animated, std::move(completion));
  }
}

// An idle handler changes nothing, so YWApi::handleAuthOpenUrl can call this for a reply that did
// not come from a web flow.
bool WapAuthHandler::endWapAuth() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!running_) return false;
  running_ = false;
  dismiss(webViewController_, true, nullptr);
  webViewController_.reset();
  return true;
}

void WapAuthHandler::cancelWapOAuth() {
  PF_DCHECK_ON_MAIN_THREAD();
  // A delegate that is gone or has no onResp gets no response, but the flow still ends below.
  if (auto d = delegate_.lock(); d && d->respondsToOnResp()) {
    auto resp = std::make_shared<SendAuthResp>();
    resp->setErrCode(-2);
    d->onResp(resp);
  }
  endWapAuth();
}

void WapAuthHandler::onHiddenLeftBar() {
  if (webViewController_) webViewController_->navigationItem().setLeftBarButtonItem(nullptr);
}

void WapAuthHandler::onShowLeftBar() {
  if (webViewController_) {
    webViewController_->navigationItem().setLeftBarButtonItem(makeCancelButton());
  }
}

// Unlike endWapAuth this does not look at running_; dismiss copes with a null page.
void WapAuthHandler::onCancelOAuthWebView() {
  running_ = false;
  dismiss(webViewController_, true, nullptr);
  webViewController_.reset();
}

pf::Dictionary WapAuthHandler::parseURLParams(const std::string& query) {
  return YWApi::parseURLParams(query);
}

}  // namespace yoowa
