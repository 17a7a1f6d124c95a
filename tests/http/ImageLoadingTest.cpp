// Image loading into image views and buttons against a loopback server: the
// shared cache and its policies, success and failure blocks, the rules that
// tell a button's current load, and the memory-warning purge.
#include <gtest/gtest.h>

#include "UITestSupport.h"
#include "http/ui/UIButton+HTNetworking.h"
#include "http/ui/UIImageView+HTNetworking.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/uikit/Application.h"
#include "sim/HttpServer.h"
#include "tests/support/ClosedPort.h"

namespace http {
namespace {

using testing::pumpUntil;
using testing::settle;

// The width identifies the picture: "/5.png" serves a 5 pixel square, so a test can tell which
// download reached a view by measuring it.
std::string squarePngOf(int w) {
  pf::ImageData data = pf::encodePNG(*pf::Bitmap::filled(w, w, pf::Color(0, 0, 1, 1)));
  return std::string(data.begin(), data.end());
}

// Builds an image in memory for placeholders and cache entries. Tests compare these by pointer, or
// by a width of 1, which no served file has.
pf::ImagePtr imageOf(int w) { return pf::Image::withBitmap(pf::Bitmap::filled(w, w, pf::Color(0, 1, 0, 1))); }

// Returns 0 for a null image, so a polling condition can run before anything has been set.
int pixelWidth(const pf::ImagePtr& image) { return image ? image->bitmap()->width() : 0; }

TEST(ImageCache, KeyedByURLTextAndBoundedByCount) {
  HTImageCache cache;
  cache.setCountLimit(2);
  auto a = imageOf(1), b = imageOf(2), c = imageOf(3);
  auto r = [](const std::string& path) { return pf::net::URLRequest::withString("http://h" + path); };
  // A null image and a request without a URL have nothing to store or no key to store it under.
  // Both calls are ignored, leaving the count at 0.
  cache.cacheImage(nullptr, r("/none"));
  cache.cacheImage(a, pf::net::URLRequest());
  EXPECT_EQ(cache.count(), 0u);
  cache.cacheImage(a, r("/a"));
  cache.cacheImage(b, r("/b"));
  EXPECT_EQ(cache.cachedImageForRequest(r("/a")), a);  // /a is now the most recent
  // The limit is 2, so a third entry pushes one out. Reading /a made /b the least recently used,
  // and /b goes although it was stored later than /a. Eviction by age of storing would have
  // dropped /a.
  cache.cacheImage(c, r("/c"));
  EXPECT_EQ(cache.count(), 2u);
  EXPECT_EQ(cache.cachedImageForRequest(r("/b")), nullptr);
  EXPECT_EQ(cache.cachedImageForRequest(r("/a")), a);
  EXPECT_EQ(cache.cachedImageForRequest(r("/c")), c);
  // The query is part of the key, so "/a?x" does not find the image of "/a".
  EXPECT_EQ(cache.cachedImageForRequest(r("/a?x")), nullptr);
}

class ImageLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    server = sim::HttpServer::start();
    // Each route is named after the width of the square it serves: 3, 5, 7 or 9 pixels.
    for (int w : {3, 5, 7, 9}) {
      server->route("GET", "/" + std::to_string(w) + ".png", sim::Reply{200, squarePngOf(w), "image/png", {}});
    }
    // The target "/missing" has no route, so following this redirect ends in a 404 whose URL
    // differs from the one requested.
    server->route("GET", "/moved", sim::Reply{302, "", "text/plain", {{"Location", server->target("/missing")}}});
  }
  pf::net::URLRequest request(const std::string& path) { return pf::net::URLRequest::withString(server->url(path)); }
  // Loads `path` into a fresh image view without blocks and waits for it.
  void loadIntoImageView(const std::string& path) {
    // With no blocks given, the downloaded image goes into the view and the shared cache. The
    // ASSERT leaves only this helper on a timeout, not the calling test, whose own checks then run
    // without the cached image.
    auto view = std::make_shared<pf::ImageView>();
    UIImageViewHT::setImageWithURL(view, *pf::URL::parse(server->url(path)));
    ASSERT_TRUE(pumpUntil([&] { return view->image() != nullptr; }));
  }

  std::unique_ptr<sim::HttpServer> server;
};

TEST_F(ImageLoading, ImageViewLoadsSetsTheImageAndCachesIt) {
  auto view = std::make_shared<pf::ImageView>();
  auto placeholder = imageOf(1);
  // The placeholder is in the view as soon as the call returns. The operation slot is filled while
  // the load runs and cleared when it completes, which is how the view tells that nothing is
  // pending.
  UIImageViewHT::setImageWithURL(view, *pf::URL::parse(server->url("/3.png")), placeholder);
  EXPECT_EQ(view->image(), placeholder);
  EXPECT_NE(UIImageViewHT::ht_imageRequestOperation(*view), nullptr);
  // Waits for a width of 3 because the view is not empty meanwhile: the placeholder, 1 pixel wide,
  // would satisfy a plain null check.
  ASSERT_TRUE(pumpUntil([&] { return pixelWidth(view->image()) == 3; }));
  EXPECT_EQ(UIImageViewHT::ht_imageRequestOperation(*view), nullptr);
  ASSERT_EQ(server->requestCount(), 1u);
  EXPECT_EQ(server->requests()[0].header("Accept"), "image/*");

  // Cached: answered at once, without a request, to the success block
  // (with no request or response) and not to the view.
  auto other = std::make_shared<pf::ImageView>();
  int calls = 0;
  // A cache hit runs the block before the call returns, so `calls` is checked without pumping the
  // run loop. Code using this method must be ready for its block to run that early.
  UIImageViewHT::setImageWithURLRequest(
      other, request("/3.png"), nullptr,
      [&](const std::optional<pf::net::URLRequest>& r, const std::optional<pf::net::URLResponse>& response,
          const pf::ImagePtr& image) {
        ++calls;
        EXPECT_FALSE(r.has_value());
        EXPECT_FALSE(response.has_value());
        EXPECT_EQ(pixelWidth(image), 3);
      },
      nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(other->image(), nullptr);
  EXPECT_EQ(UIImageViewHT::ht_imageRequestOperation(*other), nullptr);
  EXPECT_EQ(server->requestCount(), 1u);
}

TEST_F(ImageLoading, CachePoliciesOneAndFourSkipTheCache) {
  // Puts "/5.png" into the shared cache first, so that each pass below starts from a hit and a
  // request can only come from the policy.
  loadIntoImageView("/5.png");
  struct Case {
    pf::net::CachePolicy policy;
    bool fetches;
  };
  for (Case c : {Case{pf::net::CachePolicy::UseProtocolCachePolicy, false},
                 Case{pf::net::CachePolicy::ReloadIgnoringLocalCacheData, true},
                 Case{pf::net::CachePolicy::ReturnCacheDataElseLoad, false},
                 Case{pf::net::CachePolicy::ReloadIgnoringLocalAndRemoteCacheData, true}}) {
    // The count includes the warming request and earlier passes, so each case looks at the
    // difference: 0 if the cache answered, 1 if the policy went past it.
    const std::size_t before = server->requestCount();
    auto view = std::make_shared<pf::ImageView>();
    pf::net::URLRequest r = request("/5.png");
    r.setCachePolicy(c.policy);
    UIImageViewHT::setImageWithURLRequest(view, r, nullptr, nullptr, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return view->image() != nullptr; }));
    EXPECT_EQ(server->requestCount() - before, c.fetches ? 1u : 0u) << static_cast<int>(c.policy);
  }
}

TEST_F(ImageLoading, ASuccessBlockGetsTheImageAndTheViewKeepsItsPlaceholder) {
  auto view = std::make_shared<pf::ImageView>();
  auto placeholder = imageOf(1);
  pf::ImagePtr got;
  std::optional<pf::net::URLResponse> response;
  UIImageViewHT::setImageWithURLRequest(
      view, request("/7.png"), placeholder,
      [&](const std::optional<pf::net::URLRequest>& r, const std::optional<pf::net::URLResponse>& resp,
          const pf::ImagePtr& image) {
        EXPECT_EQ(r->url()->string(), server->url("/7.png"));
        response = resp;
        // `got` is set after `response`, since the wait watches `got` and the status is read
        // straight after it.
        got = image;
      },
      nullptr);
  ASSERT_TRUE(pumpUntil([&] { return got != nullptr; }));
  EXPECT_EQ(pixelWidth(got), 7);
  EXPECT_EQ(response->statusCode(), 200);
  // Passing a success block hands over the job of setting the image; the view is not touched again
  // after the placeholder.
  EXPECT_EQ(view->image(), placeholder);
}

TEST_F(ImageLoading, FailureCachesNothingAndKeepsThePlaceholder) {
  auto view = std::make_shared<pf::ImageView>();
  auto placeholder = imageOf(1);
  pf::ErrorPtr error;
  std::optional<pf::net::URLResponse> response;
  UIImageViewHT::setImageWithURLRequest(
      view, request("/nothing.png"), placeholder, nullptr,
      [&](const pf::net::URLRequest& r, const std::optional<pf::net::URLResponse>& resp, const pf::ErrorPtr& e) {
        EXPECT_EQ(r.url()->string(), server->url("/nothing.png"));
        response = resp;
        // Set last, because the wait below ends on it and `response` is dereferenced right
        // afterwards.
        error = e;
      });
  ASSERT_TRUE(pumpUntil([&] { return error != nullptr; }));
  EXPECT_EQ(response->statusCode(), 404);
  EXPECT_EQ(view->image(), placeholder);
  EXPECT_EQ(UIImageViewHT::ht_imageRequestOperation(*view), nullptr);
  EXPECT_EQ(UIImageViewHT::sharedImageCache()->cachedImageForRequest(request("/nothing.png")), nullptr);
}

TEST_F(ImageLoading, ANewLoadCancelsThePreviousOne) {
  // The first load must still be running when the second starts, or there would be nothing to
  // cancel; the 500 ms fault on "/9.png" serves that.
  server->setFault("/9.png", sim::Fault{std::chrono::milliseconds(500), {}, false, false});
  auto view = std::make_shared<pf::ImageView>();
  UIImageViewHT::setImageWithURL(view, *pf::URL::parse(server->url("/9.png")));
  // The pointer is kept here because the second load replaces the operation in the view's slot.
  auto first = UIImageViewHT::ht_imageRequestOperation(*view);
  UIImageViewHT::setImageWithURL(view, *pf::URL::parse(server->url("/3.png")));
  EXPECT_TRUE(first->isCancelled());
  ASSERT_TRUE(pumpUntil([&] { return pixelWidth(view->image()) == 3; }));
  // Waiting until the cancelled operation has finished, and then settling, gives a late callback
  // its chance to overwrite the view. A check made right after the second image arrived could pass
  // too early.
  ASSERT_TRUE(pumpUntil([&] { return first->isFinished(); }));
  settle();
  EXPECT_EQ(pixelWidth(view->image()), 3);
}

TEST_F(ImageLoading, MemoryWarningEmptiesTheDefaultCache) {
  loadIntoImageView("/3.png");
  // Shows that the cache really holds something, otherwise an empty cache after the warning would
  // prove nothing.
  EXPECT_NE(UIImageViewHT::sharedImageCache()->cachedImageForRequest(request("/3.png")), nullptr);
  pf::Application::shared().simulateMemoryWarning();
  ASSERT_TRUE(pumpUntil([&] { return UIImageViewHT::defaultImageCache()->count() == 0; }));
}

TEST_F(ImageLoading, ButtonsShareTheImageViewsCacheButDoNotFillIt) {
  loadIntoImageView("/3.png");
  const std::size_t before = server->requestCount();
  auto button = std::make_shared<pf::Button>();
  // On a hit without a success block the image is set on the button before the call returns, so no
  // pumping is needed and the request count stands still.
  UIButtonHT::setImageForState(button, pf::ControlState::Normal, *pf::URL::parse(server->url("/3.png")));
  EXPECT_EQ(pixelWidth(button->imageForState(pf::ControlState::Normal)), 3);
  EXPECT_EQ(server->requestCount(), before);

  // A button's own download goes to the button, stays in its slot and is
  // not cached.
  const std::uint32_t selected = pf::ControlState::Selected;
  UIButtonHT::setBackgroundImageForState(button, selected, *pf::URL::parse(server->url("/5.png")), imageOf(1));
  EXPECT_EQ(pixelWidth(button->backgroundImageForState(selected)), 1);
  ASSERT_TRUE(pumpUntil([&] { return pixelWidth(button->backgroundImageForState(selected)) == 5; }));
  // Unlike the image view, which clears its slot on completion, the button keeps the finished
  // operation. A filled slot therefore does not mean that a load is in progress; ask the operation
  // itself.
  auto kept = UIButtonHT::ht_backgroundImageRequestOperationForState(*button, selected);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->isFinished());
  // Foreground and background loads have separate slots, even for the same control state.
  EXPECT_EQ(UIButtonHT::ht_imageRequestOperationForState(*button, selected), nullptr);
  EXPECT_EQ(UIButtonHT::sharedImageCache()->cachedImageForRequest(request("/5.png")), nullptr);

  // A cache set on buttons holds for buttons only.
  auto own = std::make_shared<HTImageCache>();
  UIButtonHT::setSharedImageCache(own);
  EXPECT_EQ(UIButtonHT::sharedImageCache(), own);
  EXPECT_NE(UIImageViewHT::sharedImageCache(), own);
  // Null removes the buttons' own cache, and lookups fall back to the image views' cache. It also
  // undoes the shared setting before the test ends.
  UIButtonHT::setSharedImageCache(nullptr);
  EXPECT_EQ(UIButtonHT::sharedImageCache(), UIImageViewHT::sharedImageCache());
}

TEST_F(ImageLoading, ButtonFailureOnlyForAResponseFromTheRequestedURL) {
  struct Case {
    const char* what;
    std::string url;
    // Whether the failure block is due: only when a response came and its URL is the one
    // requested. "/moved" ends at "/missing", so its 404 does not count as an answer for the
    // button's current load.
    bool called;
  };
  // No response at all: a port held bound and not listening refuses the
  // connection (a stopped server's port may be taken by another program).
  const pf::testing::ClosedPort closed;
  const std::vector<Case> cases = {
      {"a 404 of the requested URL", server->url("/nothing.png"), true},
      {"a 404 after a redirect elsewhere", server->url("/moved"), false},
      {"no response at all", closed.url("/3.png"), false},
  };
  for (const Case& c : cases) {
    auto button = std::make_shared<pf::Button>();
    // Shared with the block, which may still come after a failed wait.
    auto failures = std::make_shared<std::vector<std::string>>();
    UIButtonHT::setImageForState(button, pf::ControlState::Normal, pf::net::URLRequest::withString(c.url), nullptr,
                                 nullptr, [failures](const pf::ErrorPtr& e) {
                                   failures->push_back(e ? std::to_string(e->code()) + " " + e->localizedDescription()
                                                         : std::string("no error"));
                                 });
    // The operation can still be fetched and watched to its end because a button leaves it in the
    // slot after it has finished.
    auto operation = UIButtonHT::ht_imageRequestOperationForState(*button, pf::ControlState::Normal);
    ASSERT_TRUE(pumpUntil([&] { return operation->isFinished(); })) << c.what;
    // The failure block reaches the main queue after the operation has
    // finished, through the processing queue: wait for it where it is due.
    if (c.called) {
      ASSERT_TRUE(pumpUntil([&] { return !failures->empty(); })) << c.what;
    }
    // A wrong or second call could still be on its way. Settling first makes the exact count, 1 or
    // 0, meaningful, above all in the two cases that expect silence.
    settle();
    EXPECT_EQ(failures->size(), c.called ? 1u : 0u) << c.what << ": " << ::testing::PrintToString(*failures);
    for (const std::string& failure : *failures) EXPECT_NE(failure, "no error") << c.what;
  }
}

}  // namespace
}  // namespace http
