// Image loading into image views against a loopback server, and the image
// cache's bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "NetTestSupport.h"
#include "VsecSecurity/net/UIImageView+VSECNetworking.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ImageCodec.h"
#include "sim/HttpServer.h"

namespace vsec {
namespace {

using namespace vsec::VSECNetworking;
using testing::pumpFor;
using testing::pumpUntil;

std::string pngOf(int w, int h) {
  pf::ImageData data = pf::encodePNG(*pf::Bitmap::filled(w, h, pf::Color(0, 0, 1, 1)));
  return std::string(data.begin(), data.end());
}

pf::ImagePtr imageOf(int w) { return pf::Image::withBitmap(pf::Bitmap::filled(w, w, pf::Color(0, 1, 0, 1))); }

pf::net::URLRequest imageRequestFor(const std::string& url) { return pf::net::URLRequest::withString(url); }

class ImageLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = sim::HttpServer::start();
    server_->route("GET", "/one.png", vsec::testing::reply(200, pngOf(3, 3), "image/png"));
    server_->route("GET", "/two.png", vsec::testing::reply(200, pngOf(5, 5), "image/png"));
    sim::Reply slow = vsec::testing::reply(200, pngOf(7, 7), "image/png");
    server_->route("GET", "/slow.png", slow);
    server_->setSlowBody("/slow.png", 16, std::chrono::seconds(20));
    view_ = std::make_shared<pf::ImageView>();
  }
  std::unique_ptr<sim::HttpServer> server_;
  std::shared_ptr<pf::ImageView> view_;
};

TEST_F(ImageLoading, PlaceholderThenImageWithImageAccept) {
  pf::ImagePtr placeholder = imageOf(1);
  setImageWithURL(view_, *pf::URL::parse(server_->url("/one.png")), placeholder);
  EXPECT_EQ(view_->image(), placeholder);
  ASSERT_TRUE(pumpUntil([&] { return view_->image() != placeholder; }));
  EXPECT_EQ(view_->image()->bitmap()->width(), 3);
  EXPECT_EQ(server_->requests()[0].header("Accept"), "image/*");
  EXPECT_EQ(ht_imageRequestOperation(*view_), nullptr);
}

TEST_F(ImageLoading, SecondLoadOfAnotherRequestSilencesTheFirst) {
  std::atomic<int> firstCalls{0};
  auto countFirst = [&](auto&&...) { ++firstCalls; };
  setImageWithURLRequest(view_, imageRequestFor(server_->url("/slow.png")), nullptr, countFirst, countFirst);
  auto first = ht_imageRequestOperation(*view_);
  pf::ImagePtr second;
  setImageWithURLRequest(
      view_, imageRequestFor(server_->url("/two.png")), nullptr,
      [&](const auto& request, const auto& response, const pf::ImagePtr& image) {
        EXPECT_TRUE(request.has_value());
        EXPECT_TRUE(response.has_value());
        second = image;
      },
      nullptr);
  EXPECT_TRUE(first->isCancelled());
  ASSERT_TRUE(pumpUntil([&] { return second != nullptr && first->isFinished(); }));
  pumpFor(0.2);
  EXPECT_EQ(firstCalls.load(), 0);
  EXPECT_EQ(ht_imageRequestOperation(*view_), nullptr);
}

TEST_F(ImageLoading, AnOldLoadThatSucceedsAfterTheViewMovedOnIsStillCached) {
  std::atomic<int> firstCalls{0};
  auto countFirst = [&](auto&&...) { ++firstCalls; };
  auto one = imageRequestFor(server_->url("/one.png"));
  setImageWithURLRequest(view_, one, nullptr, countFirst, countFirst);
  auto first = ht_imageRequestOperation(*view_);
  // Finished on the network thread; its blocks wait for the main queue.
  ASSERT_TRUE(first->waitUntilFinished(60));
  setImageWithURL(view_, *pf::URL::parse(server_->url("/two.png")));
  ASSERT_TRUE(pumpUntil([&] { return view_->image() != nullptr && ht_sharedImageCache()->cachedImageForRequest(one); }));
  pumpFor(0.2);
  EXPECT_EQ(firstCalls.load(), 0);
  EXPECT_EQ(view_->image()->bitmap()->width(), 5);
  EXPECT_EQ(ht_sharedImageCache()->cachedImageForRequest(one)->bitmap()->width(), 3);
}

TEST_F(ImageLoading, EqualRequestsShareTheOutcomeButTheViewKeepsTheSecondLoad) {
  // The server holds its replies until the cancelled first load has reported:
  // a first load that finished before the second call could no longer be
  // cancelled, and a second load that finished first would have left the
  // view with no current load to compare the first one's request with.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  server_->route("GET", "/held.png", [released](const sim::RecordedRequest&) {
    released.wait_for(std::chrono::seconds(30));
    return vsec::testing::reply(200, pngOf(3, 3), "image/png");
  });
  auto request = imageRequestFor(server_->url("/held.png"));
  pf::ErrorPtr firstError;
  setImageWithURLRequest(view_, request, nullptr, nullptr,
                         [&](const auto&, const auto&, const pf::ErrorPtr& e) { firstError = e; });
  auto first = ht_imageRequestOperation(*view_);
  pf::ImagePtr second;
  setImageWithURLRequest(view_, request, nullptr,
                         [&](const auto&, const auto&, const pf::ImagePtr& image) { second = image; }, nullptr);
  auto current = ht_imageRequestOperation(*view_);
  EXPECT_NE(current, first);
  const bool firstFailed = pumpUntil([&] { return firstError != nullptr; });
  release->set_value();
  ASSERT_TRUE(firstFailed);
  EXPECT_EQ(firstError->code(), -999);
  EXPECT_EQ(ht_imageRequestOperation(*view_), current);
  ASSERT_TRUE(pumpUntil([&] { return second != nullptr; }));
  EXPECT_EQ(ht_imageRequestOperation(*view_), nullptr);
}

TEST_F(ImageLoading, CachedImageIsDeliveredInsideTheCall) {
  auto request = imageRequestFor(server_->url("/one.png"));
  pf::ImagePtr cached = imageOf(9);
  ht_sharedImageCache()->cacheImage(cached, request);
  bool called = false;
  setImageWithURLRequest(view_, request, imageOf(1),
                         [&](const auto& req, const auto& resp, const pf::ImagePtr& image) {
                           called = true;
                           EXPECT_FALSE(req.has_value());
                           EXPECT_FALSE(resp.has_value());
                           EXPECT_EQ(image, cached);
                         },
                         nullptr);
  EXPECT_TRUE(called);
  EXPECT_EQ(view_->image(), nullptr);  // no placeholder either
  setImageWithURLRequest(view_, request, nullptr, nullptr, nullptr);
  EXPECT_EQ(view_->image(), cached);
  EXPECT_EQ(server_->requestCount(), 0u);
}

TEST_F(ImageLoading, ReloadPoliciesSkipTheCacheButStillFillIt) {
  for (int policy : {1, 4}) {
    auto request = imageRequestFor(server_->url("/two.png"));
    ht_sharedImageCache()->cacheImage(imageOf(9), request);
    request.setCachePolicy(static_cast<pf::net::CachePolicy>(policy));
    EXPECT_EQ(ht_sharedImageCache()->cachedImageForRequest(request), nullptr);
    std::size_t before = server_->requestCount();
    pf::ImagePtr loaded;
    setImageWithURLRequest(view_, request, nullptr,
                           [&](const auto&, const auto&, const pf::ImagePtr& image) { loaded = image; }, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return loaded != nullptr; }));
    EXPECT_EQ(server_->requestCount(), before + 1);
    EXPECT_EQ(ht_sharedImageCache()->cachedImageForRequest(imageRequestFor(server_->url("/two.png"))), loaded);
  }
}

TEST(ImageCache, EvictsTheLeastRecentlyUsedBeyondCountAndCost) {
  VSECImageCache cache;
  cache.setCountLimit(2);
  auto a = imageRequestFor("http://h/a"), b = imageRequestFor("http://h/b"), c = imageRequestFor("http://h/c");
  cache.cacheImage(imageOf(2), a);
  cache.cacheImage(imageOf(2), b);
  ASSERT_NE(cache.cachedImageForRequest(a), nullptr);  // a is now the most recent
  cache.cacheImage(imageOf(2), c);
  EXPECT_EQ(cache.count(), 2u);
  EXPECT_EQ(cache.cachedImageForRequest(b), nullptr);
  EXPECT_NE(cache.cachedImageForRequest(a), nullptr);

  cache.setCountLimit(0);
  std::size_t oneCost = cache.totalCost() / 2;
  cache.setTotalCostLimit(oneCost);
  EXPECT_EQ(cache.count(), 1u);
  EXPECT_NE(cache.cachedImageForRequest(a), nullptr);
  cache.cacheImage(nullptr, b);
  cache.cacheImage(imageOf(1), pf::net::URLRequest());
  EXPECT_EQ(cache.count(), 1u);
}

}  // namespace
}  // namespace vsec
