// The login page's product import (saveProduct): the products of the
// catalogue download, stored in the background.
//
// The imports run on the pool, one after the other in call order, on a
// serial queue of their own: two imports running side by side in their own
// contexts would each find a new product missing and both create it.
#include <atomic>
#include <memory>

#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/coredata/NSManagedObjectContext+StoreThreading.h"
#include "app/model/NSString+XSX.h"
#include "app/model/ProductM.h"
#include "app/screens/LoginViewController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

namespace app {

namespace {

struct ImportQueue {
  pf::dispatch::QueuePtr queue = pf::dispatch::createSerialQueue("brenoxa.login.product-import");
  pf::dispatch::Group group;
  std::atomic<int> pending{0};
};

ImportQueue& imports() {
  static auto* q = new ImportQueue();
  return *q;
}

// One product object of the download: updates the stored products of its id,
// or creates it; each product is saved on its own, so a failure in the middle
// keeps the products before it.
void importProduct(const pf::Value& p, const pf::ManagedObjectContextPtr& context) {
  const bool hasCategory = !XSX::isEmply(p.get("categoryId"));
  auto found = ProductM::SR_findByAttribute("productId", p.get("productId"), context);
  if (found && !found->empty()) {
    for (const auto& product : *found) {
      if (product && hasCategory) product->updateDataInDB(p);
    }
    NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
    return;
  }
  if (!hasCategory) return;
  auto product = ProductM::createInContext(context);
  if (!product) return;
  product->initWithAttributes(p);
  NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
}

void importProducts(const std::string& text) {
  pf::Value list = XSX::toArrayOrNSDictionary(text);
  // Anything but a list of product objects is ignored (a stray object or
  // value in the list is skipped).
  if (list.isArray() && list.count() > 0) {
    auto context = NSManagedObjectContext::SR_contextForCurrentThread();
    for (std::size_t i = 0; i < list.count(); ++i) {
      pf::Value p = list.at(i);
      if (p.isDictionary()) importProduct(p, context);
    }
  }
  // Nothing is reported to the page; the main queue is only told.
  pf::dispatch::async(pf::dispatch::mainQueue(), [] {});
}

}  // namespace

void LoginViewController::saveProduct(std::optional<std::string> productList) {
  if (!productList) return;
  auto& q = imports();
  ++q.pending;
  q.group.async(q.queue, [text = std::move(*productList)] {
    importProducts(text);
    --imports().pending;
  });
}

bool LoginViewController::waitForProductImports(double timeoutSeconds) {
  auto& q = imports();
  // The saves go through the main thread's context: the main thread keeps its
  // loop running while it waits.
  if (pf::RunLoop::isMainThread()) {
    return pf::RunLoop::main().runUntil([&q] { return q.pending.load() == 0; }, timeoutSeconds);
  }
  return q.group.wait(timeoutSeconds);
}

}  // namespace app
