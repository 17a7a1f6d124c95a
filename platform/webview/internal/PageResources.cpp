// The images and style sheets a page's layout asks for (WebLayout.h).
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/jsc/WebThread.h"
#include "platform/webview/WebLayout.h"
#include "platform/webview/WebPage.h"
#include "platform/webview/internal/LayoutParts.h"

namespace pf::webview_internal {

// Fetches each URL a layout asks for once and keeps the outcome, good or bad, in an entry. get()
// settles data: URLs, files and refused URLs on the spot; for http and https it starts a
// connection whose Load gathers the body and reports to finished(). When the last connection has
// ended, the callbacks left with whenSettled() run.
struct PageResources::Load : net::URLConnectionDelegate {
  // Expires with the PageResources, so it is checked before each use of the bare `owner` pointer.
  std::weak_ptr<int> alive;
  PageResources* owner = nullptr;
  std::string url;
  Kind kind = Kind::Image;
  std::string body;
  int status = 0;
  bool over = false;
  std::size_t limit() const { return kind == Kind::Image ? kMaxImageBytes : kMaxStylesheetBytes; }
  void didReceiveResponse(net::URLConnection&, const net::URLResponse& response) override {
    status = response.statusCode();
  }
  void didReceiveData(net::URLConnection& connection, std::string_view data) override {
    if (over) return;
    // Checked before appending, so the body never grows past the limit; a body of exactly the
    // limit is accepted.
    if (body.size() + data.size() > limit()) {
      // Too large to use: stop reading it at once. The connection lets go
      // of this delegate when cancelled, and goes itself once finished:
      // both after this call has returned.
      over = true;
      body.clear();
      // The task captures copies, since this delegate may be gone by the time it runs.
      WebThread::shared().runLoop().perform([alive = alive, owner = owner, url = url, kind = kind] {
        if (!alive.expired()) owner->finished(url, kind, {}, false);
      });
      connection.cancel();
      return;
    }
    body.append(data);
  }
  void didFinishLoading(net::URLConnection&) override {
    // An error status such as 404 still settles the entry, but leaves it without content.
    if (!over && !alive.expired()) owner->finished(url, kind, std::move(body), status < 400);
  }
  void didFailWithError(net::URLConnection&, const ErrorPtr&) override {
    if (!over && !alive.expired()) owner->finished(url, kind, {}, false);
  }
};

PageResources::PageResources(Page& page) : page_(page) {}

// Callbacks still waiting are run from here, while the members they may reach through this object
// still exist.
PageResources::~PageResources() { cancel(); }

const PageResources::Entry& PageResources::get(const std::string& url, Kind kind) {
  auto [it, fresh] = entries_.try_emplace(url);
  // A URL already asked for is not fetched again, whether it is loading, loaded or failed; the
  // caller tells by `done`.
  if (!fresh) return it->second;
  Entry& entry = it->second;
  const std::size_t limit = kind == Kind::Image ? kMaxImageBytes : kMaxStylesheetBytes;
  auto settle = [&](std::optional<std::string> body) {
    entry.done = true;
    if (!body) return;
    if (kind == Kind::Image) {
      entry.image = imageFrom(*body, url);
    } else if (body->size() <= limit) {
      entry.text = std::move(*body);
    }
  };
  if (url.rfind("data:", 0) == 0) {
    // Encoding makes a body longer (base64 by a third), so the URL may be twice the limit;
    // settle() then checks the decoded size.
    settle(url.size() > limit * 2 ? std::nullopt : dataURLBody(url));
    return entry;
  }
  auto parsed = URL::parse(url);
  if (!parsed) {
    settle(std::nullopt);
    return entry;
  }
  if (parsed->isFileURL()) {
    // A server's page opens no local file.
    if (!page_.isFilePage()) {
      pf::logf("WebView: %s may not open the local file %s", page_.url().c_str(), url.c_str());
      settle(std::nullopt);
      return entry;
    }
    const std::string path = parsed->path();
    const auto bytes = FileManager::fileSize(path);
    // The size is asked first so that an oversized file is never read into memory.
    if (!bytes || *bytes > limit) {
      settle(std::nullopt);
      return entry;
    }
    auto data = FileManager::readFile(path);
    settle(data ? std::optional<std::string>(std::string(data->begin(), data->end())) : std::nullopt);
    return entry;
  }
  const std::string scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https") {
    settle(std::nullopt);
    return entry;
  }
  auto load = std::make_shared<Load>();
  load->alive = alive_;
  load->owner = this;
  load->url = url;
  load->kind = kind;
  auto connection = net::URLConnection::create(net::URLRequest(*parsed), load);
  // Recorded before the start, so that finished() finds it to erase and whenSettled() knows to
  // wait.
  loading_[url] = connection;
  connection->scheduleInRunLoop(WebThread::shared().runLoop());
  connection->start();
  return entry;
}

void PageResources::finished(const std::string& url, Kind kind, std::string body, bool ok) {
  loading_.erase(url);
  // Counts failed loads too, but not entries that get() settled at once.
  ++arrivals_;
  Entry& entry = entries_[url];
  entry.done = true;
  if (ok && kind == Kind::Image) entry.image = imageFrom(body, url);
  if (ok && kind == Kind::Text) entry.text = std::move(body);
  if (!loading_.empty()) return;
  // The list is emptied before the calls, so a callback may start new loads and wait again without
  // disturbing this loop.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& done : waiting) done();
}

void PageResources::whenSettled(std::function<void()> done) {
  // With nothing loading, `done` runs before this returns.
  if (loading_.empty()) return done();
  waiting_.push_back(std::move(done));
}

void PageResources::cancel() {
  auto loading = std::move(loading_);
  loading_.clear();
  for (auto& [url, connection] : loading) {
    connection->cancel();
    // Marked done without content, so a later get() returns the empty entry and starts no new
    // fetch.
    entries_[url].done = true;
  }
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& done : waiting) done();
}

}  // namespace pf::webview_internal
