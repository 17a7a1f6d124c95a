// The library's runtime: a fresh one sees nothing of the one before (its
// own network thread, queues, shared managers, settings and caches), and
// what was handed out of the old one stays usable.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "http/HTNetworkReachabilityManager.h"
#include "http/HTRuntime.h"
#include "http/HTSecurityPolicy.h"
#include "http/ui/HTImageCache.h"
#include "http/ui/HTNetworkActivityIndicatorManager.h"
#include "http/ui/UIButton+HTNetworking.h"
#include "http/ui/UIImageView+HTNetworking.h"

namespace http {
namespace {

// The thread the runtime's network loop runs `perform`ed work on.
std::thread::id networkThreadOf(HTRuntime& runtime) {
  // The posted block holds its own share of the promise, so the promise still exists if the block
  // runs after the wait below has given up.
  auto ran = std::make_shared<std::promise<std::thread::id>>();
  std::future<std::thread::id> id = ran->get_future();
  runtime.networkThread().loop().perform([ran] { ran->set_value(std::this_thread::get_id()); });
  EXPECT_EQ(id.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  return id.get();
}

TEST(HTRuntimeTest, AFreshRuntimeSeesNothingOfTheFirst) {
  // Start clean, so what earlier tests in this process left behind does not count as part of the
  // first runtime.
  HTRuntime::reset();
  HTRuntime& first = HTRuntime::current();
  const std::thread::id firstThread = networkThreadOf(first);
  const pf::dispatch::QueuePtr firstOperationQueue = first.connectionOperationQueue();
  const pf::dispatch::QueuePtr firstSessionQueue = first.sessionProcessingQueue();
  auto firstReachability = HTNetworkReachabilityManager::sharedManager();
  // This pointer and the reference `first` are both used after the second reset(), so the test
  // relies on that reset leaving the first runtime's parts in place.
  const auto* firstCertificates = &HTSecurityPolicy::defaultPinnedCertificates();
  auto firstIndicator = HTNetworkActivityIndicatorManager::sharedManager();
  // One activity tells the two managers apart later: the old one must still count 1 while the new
  // one starts at 0.
  firstIndicator->incrementActivityCount();
  auto ownCache = std::make_shared<HTImageCache>();
  UIImageViewHT::setSharedImageCache(ownCache);
  UIButtonHT::setSharedImageCache(ownCache);
  pf::OperationQueue* firstImageQueue = &UIImageViewHT::ht_sharedImageRequestOperationQueue();
  pf::OperationQueue* firstButtonQueue = &UIButtonHT::ht_sharedImageRequestOperationQueue();

  HTRuntime::reset();
  HTRuntime& second = HTRuntime::current();

  // Stops the test here if both are one runtime, since the comparisons below would then mean
  // nothing.
  ASSERT_NE(&second, &first);
  EXPECT_NE(networkThreadOf(second), firstThread) << "a network thread of its own";
  EXPECT_NE(second.connectionOperationQueue(), firstOperationQueue);
  EXPECT_NE(second.sessionProcessingQueue(), firstSessionQueue);
  EXPECT_NE(HTNetworkReachabilityManager::sharedManager(), firstReachability);
  EXPECT_NE(&HTSecurityPolicy::defaultPinnedCertificates(), firstCertificates);
  // A different address but equal contents: the list was built anew from the same bundle.
  EXPECT_EQ(HTSecurityPolicy::defaultPinnedCertificates(), *firstCertificates) << "read again, the same";
  auto secondIndicator = HTNetworkActivityIndicatorManager::sharedManager();
  EXPECT_NE(secondIndicator, firstIndicator);
  EXPECT_EQ(secondIndicator->activityCount(), 0);
  EXPECT_NE(UIImageViewHT::sharedImageCache(), ownCache) << "the default cache again";
  EXPECT_NE(UIButtonHT::sharedImageCache(), ownCache);
  EXPECT_NE(&UIImageViewHT::ht_sharedImageRequestOperationQueue(), firstImageQueue);
  EXPECT_NE(&UIButtonHT::ht_sharedImageRequestOperationQueue(), firstButtonQueue);

  // The first runtime's parts still work.
  EXPECT_EQ(networkThreadOf(first), firstThread);
  // The increment made before the reset is still there, and reading the second manager's 0 did not
  // disturb it.
  EXPECT_EQ(firstIndicator->activityCount(), 1);
}

}  // namespace
}  // namespace http
