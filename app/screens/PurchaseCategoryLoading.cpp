// The purchase screens' fetchProductByCategory: one category's products as
// the last stock check priced them, loaded off the page's thread and handed
// to the page's refreshProductTab.
#include "app/screens/BasePurchaseViewController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/jsc/ScriptCall.h"

namespace app {

void BasePurchaseViewController::loadCategoryForPage(std::string categoryId, std::string index) {
  // The screen stays alive until its page call has run.
  auto screen = self<BasePurchaseViewController>();
  pf::dispatch::async(pf::dispatch::globalQueue(), [screen, categoryId = std::move(categoryId),
                                                    index = std::move(index)] {
    // The store is read in this thread's own context.
    const std::string products = productsPricedByStockCheck(categoryId);
    // Both arguments reach the page as texts, exactly: the index as the page
    // passed it ("3" for 3).
    std::string script = pf::scriptCall("refreshProductTab", {pf::Value(products), pf::Value(index)});
    pf::dispatch::async(pf::dispatch::mainQueue(), [screen, script = std::move(script)]() mutable {
      if (auto webView = screen->webOne()) webView->stringByEvaluatingJavaScriptFromString(std::move(script));
    });
  });
}

}  // namespace app
