// The request model's list handling, the two paging policies and the retry
// counter (no network: list results are handed in as a reply would).
#include <gtest/gtest.h>

#include "VsecSecurity/net/HMHTTPRequestModel.h"
#include "VsecSecurity/net/HMListModelIdentifierPagingPolicy.h"
#include "VsecSecurity/net/HMListModelIndexPagingPolicy.h"
#include "VsecSecurity/net/VOVRetryPolicy.h"
#include "platform/foundation/Object.h"

namespace {

using vsec::HMHTTPRequestModel;

pf::Value list(std::initializer_list<int> items) {
  pf::Value a = pf::Value::array();
  for (int i : items) a.push(i);
  return a;
}

// Drops odd items, keeps even ones times ten.
class EvenParser : public vsec::HMHTTPListRequestModelContentParser {
 public:
  // A nil value returned here makes the model drop the item. So 3 gives nil and 4 gives 40.
  pf::Value parseContent(const pf::Value& item) override {
    return item.integerValue() % 2 ? pf::Value() : pf::Value(item.integerValue() * 10);
  }
};

// Plays two roles: an object that a list can hold, and an item that can name identifiers. The
// identifier is read from the instance passed in, not from the record that is asked, so one record
// can answer for another.
class Record : public pf::Object, public vsec::HMListItemIdentifying {
 public:
  explicit Record(std::string id) : id_(std::move(id)) {}
  std::string identifierForInstance(const pf::Value& instance) const override {
    // The result of the cast is used at once, so the instance must hold a Record.
    return instance.objectAs<Record>()->id_;
  }

 private:
  std::string id_;
};

pf::Value records(std::initializer_list<const char*> ids) {
  pf::Value a = pf::Value::array();
  // Record has two bases, so the pointer is first turned into its pf::Object side, the one the
  // value wraps.
  for (const char* id : ids) a.push(pf::Value(std::static_pointer_cast<pf::Object>(std::make_shared<Record>(id))));
  return a;
}

TEST(ListModelTest, PagesJoinByOperation) {
  auto model = std::make_shared<HMHTTPRequestModel>();
  EXPECT_EQ(model->contentParser().get(), model.get());  // its own parser by default
  // No operation has been set yet. The default one makes this page the whole list.
  model->handleListResult(list({1, 2}));
  EXPECT_EQ(model->allResponseList(), list({1, 2}));
  model->setOperation(vsec::kHMListOperationNextPage);
  model->handleListResult(list({3, 4}));
  EXPECT_EQ(model->lastResponseList(), list({3, 4}));
  EXPECT_EQ(model->allResponseList(), list({1, 2, 3, 4}));
  model->setOperation(vsec::kHMListOperationPreviousPage);
  model->handleListResult(list({-1, 0}));
  // The previous page goes in front as a block and keeps its own order: -1, 0 and then 1 to 4.
  EXPECT_EQ(model->allResponseList(), list({-1, 0, 1, 2, 3, 4}));
  model->setOperation(9);  // no list operation: the page is kept as the last one only
  model->handleListResult(list({7}));
  EXPECT_EQ(model->lastResponseList(), list({7}));
  EXPECT_EQ(model->allResponseList(), list({-1, 0, 1, 2, 3, 4}));
  model->setOperation(vsec::kHMListOperationReload);
  model->handleListResult(list({5}));
  EXPECT_EQ(model->allResponseList(), list({5}));

  // Not an array: nothing changes, the paging policy is not moved.
  auto policy = std::make_shared<vsec::HMListModelIndexPagingPolicy>();
  // The policy is attached only now, so its index is still 0 and a move would show in the last
  // check.
  model->setPagingPolicy(policy);
  model->handleListResult(pf::Value::dictionary({{"a", 1}}));
  EXPECT_EQ(model->lastResponseList(), list({5}));
  EXPECT_EQ(policy->currentPageIndex(), 0);
}

TEST(ListModelTest, ParserDropsItemsFromBothListsAndHasNextPageFollowsThePolicy) {
  auto model = std::make_shared<HMHTTPRequestModel>();
  model->setContentParser(std::make_shared<EvenParser>());
  model->handleListResult(list({1, 2, 3, 4}));
  EXPECT_EQ(model->lastResponseList(), list({20, 40}));
  EXPECT_EQ(model->allResponseList(), list({20, 40}));
  EXPECT_FALSE(model->hasNextPage());  // no policy

  auto policy = std::make_shared<vsec::HMListModelIndexPagingPolicy>();
  policy->setPageSize(2);
  model->setPagingPolicy(policy);
  // Both replies below bring two items, the page size, so the raw count cannot tell them apart.
  // The parser keeps both items of 2, 4 but only one of 2, 3. The second page therefore counts as
  // short, and no next page is expected.
  model->handleListResult(list({2, 4}));
  EXPECT_TRUE(model->hasNextPage());
  model->handleListResult(list({2, 3}));
  EXPECT_FALSE(model->hasNextPage());
}

TEST(IndexPagingTest, RequestedPageByOperation) {
  struct {
    int operation;
    std::int64_t current;
    std::int64_t asked;
  } cases[] = {
      {vsec::kHMListOperationLoad, 5, 1},     {vsec::kHMListOperationReload, 5, 1},
      {vsec::kHMListOperationNextPage, 0, 1}, {vsec::kHMListOperationNextPage, 4, 5},
      {vsec::kHMListOperationPreviousPage, 1, 1}, {vsec::kHMListOperationPreviousPage, 2, 1},
      {vsec::kHMListOperationPreviousPage, 0, 1}, {vsec::kHMListOperationPreviousPage, 5, 4},
  };
  auto model = std::make_shared<HMHTTPRequestModel>();
  for (const auto& c : cases) {
    // Each case gets its own policy, because a policy remembers the index it last asked for. The
    // model is shared by all cases.
    auto policy = std::make_shared<vsec::HMListModelIndexPagingPolicy>();
    policy->setCurrentPageIndex(c.current);
    model->setPagingPolicy(policy);
    model->setOperation(c.operation);
    // Building the parameters works out the page to ask for, but leaves the current page alone. A
    // request that brings no list therefore does not shift the position.
    EXPECT_EQ(model->pagingParams(), pf::Value::dictionary({{"pageIndex", c.asked}, {"pageSize", 20}}))
        << c.operation << " from " << c.current;
    EXPECT_EQ(policy->currentPageIndex(), c.current);  // moves only when a page was handled
    // An empty list is still a handled page, so the index moves here too.
    model->handleListResult(list({}));
    EXPECT_EQ(policy->currentPageIndex(), c.asked);
  }
  // Another operation keeps the last request index.
  model->setOperation(7);
  // The last case went back from page 5 and asked for page 4. Operation 7 has no rule of its own,
  // so that 4 is sent again.
  EXPECT_EQ(model->pagingParams().get("pageIndex"), pf::Value(4));
  model->setPagingPolicy(nullptr);
  EXPECT_TRUE(model->pagingParams().isNil());
}

TEST(IdentifierPagingTest, IdentifierAndDirectionByOperation) {
  auto model = std::make_shared<HMHTTPRequestModel>();
  auto policy = std::make_shared<vsec::HMListModelIdentifierPagingPolicy>();
  policy->setIdentifierKeyName(std::string("historyId"));
  policy->setPageSize(2);
  model->setPagingPolicy(policy);

  // The first load has no page to start from: the identifier is empty and no direction is sent.
  EXPECT_EQ(model->pagingParams(), pf::Value::dictionary({{"historyId", ""}, {"pageSize", 2}}));
  // Two records fill a page of size 2, so another page is expected.
  model->handleListResult(records({"r1", "r2"}));
  EXPECT_TRUE(model->hasNextPage());

  model->setOperation(vsec::kHMListOperationNextPage);
  // Going forward starts from the last record of the page, r2, with isBefore "0". Going back
  // starts from the first one, r1, with "1".
  EXPECT_EQ(model->pagingParams(),
            pf::Value::dictionary({{"historyId", "r2"}, {"pageSize", 2}, {"isBefore", "0"}}));
  model->setOperation(vsec::kHMListOperationPreviousPage);
  EXPECT_EQ(model->pagingParams(),
            pf::Value::dictionary({{"historyId", "r1"}, {"pageSize", 2}, {"isBefore", "1"}}));
  model->handleListResult(records({"r0"}));
  // The current identifier is the one the page was asked with, r1, not that of the record r0 which
  // came back.
  EXPECT_EQ(policy->currentPageIdentifier(), std::optional<std::string>("r1"));
  EXPECT_FALSE(model->hasNextPage());

  // After an empty page: the empty identifier, the direction still set.
  model->handleListResult(records({}));
  model->setOperation(vsec::kHMListOperationNextPage);
  // The identifier comes from the latest page and not from the joined list: records from earlier
  // pages do not fill in for the empty one.
  EXPECT_EQ(model->pagingParams(),
            pf::Value::dictionary({{"historyId", ""}, {"pageSize", 2}, {"isBefore", "0"}}));
  // Another operation keeps the earlier direction; load drops it.
  model->setOperation(8);
  EXPECT_EQ(model->pagingParams().get("isBefore"), pf::Value("0"));
  model->setOperation(vsec::kHMListOperationLoad);
  EXPECT_FALSE(model->pagingParams().has("isBefore"));
  // Items that name no identifier give the empty text.
  model->handleListResult(list({1}));
  model->setOperation(vsec::kHMListOperationNextPage);
  EXPECT_EQ(model->pagingParams().get("historyId"), pf::Value(""));
  // Without a key name the identifier is left out.
  policy->setIdentifierKeyName(std::nullopt);
  EXPECT_FALSE(model->pagingParams().has("historyId"));
}

TEST(RetryPolicyTest, CountsUpToTheMaximumThenDropsTheBlock) {
  int runs = 0;
  // The maximum is read from a default policy. It allows no retry at all, so the block never runs.
  auto none = vsec::VOVRetryPolicy::retryPolicy([&] { ++runs; }, vsec::VOVRetryPolicy().maxRetryCount());
  EXPECT_FALSE(none->doRetry());
  EXPECT_FALSE(none->didStartRetryBlock());
  EXPECT_EQ(runs, 0);

  auto two = vsec::VOVRetryPolicy::retryPolicy([&] { ++runs; }, 2);
  EXPECT_TRUE(two->doRetry());
  EXPECT_TRUE(two->doRetry());
  // Two retries are already counted, so the third call is refused and the run count stays at 2.
  EXPECT_FALSE(two->doRetry());
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(two->didStartRetryBlock());

  vsec::VOVRetryPolicy noBlock;
  // A maximum of 1 leaves room for a retry, so the refusal below comes from the missing block and
  // not from the count.
  noBlock.setMaxRetryCount(1);
  EXPECT_FALSE(noBlock.doRetry());
  EXPECT_EQ(noBlock.retryCount(), 0u);  // below the maximum without a block: nothing changes
}

}  // namespace
