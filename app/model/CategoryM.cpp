/*
 * Keeps the stored category list in step with the server's and reads it back as page dictionaries.
 * Writers take the calling thread's context, change it through the two helpers below and finish
 * with one blocking save. Reading uses a separate local context and saves nothing.
 */
#include "app/model/CategoryM.h"

#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/coredata/NSManagedObjectContext+StoreThreading.h"
#include "app/model/NSObject+Wrapper.h"
#include "platform/foundation/Log.h"

namespace app {

APP_ENTITY_FIELDS(CategoryM, CATEGORYM_ATTRIBUTES)

namespace {

// Only marks the categories as deleted in the context; the caller must save for the store to
// change.
void deleteAllCategoriesIn(const pf::ManagedObjectContextPtr& context) {
  if (auto all = CategoryM::findAllInContext(context)) {
    for (const auto& category : *all) {
      if (category) category->deleteEntity();
    }
  }
}

// Leaves saving to the caller as well, so that it can be combined with the deletion in a single
// save.
void insertCategoriesIn(const pf::Value& categories, const pf::ManagedObjectContextPtr& context) {
  for (std::size_t i = 0; i < categories.count(); ++i) {
    pf::Value item = categories.at(i);
    if (!item.isDictionary()) continue;
    if (auto category = CategoryM::createInContext(context)) category->initWithAttributes(item);
  }
}

}  // namespace

CategoryM& CategoryM::initWithAttributes(const pf::Value& attributes) {
  pf::Value categoryId = attributes.get("categoryId");
  model_entity::assign(*this, "categoryId", categoryId);
  model_entity::assign(*this, "categoryName", attributes.get("categoryName"));
  pf::log("categoryId === " + categoryId.description());
  return *this;
}

void CategoryM::saveInterfaceDataToDB(const pf::Value& categories) {
  auto context = NSManagedObjectContext::SR_contextForCurrentThread();
  // Existing categories are not looked up, so passing the same list twice inserts its categories
  // twice.
  insertCategoriesIn(categories, context);
  NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
}

pf::Value CategoryM::fetchAllDataFromDB() {
  pf::Value out = pf::Value::array();
  auto context = Wrapper::createLocalContext();
  if (auto all = findAllSortedByAscendingInContext("categoryId", true, context)) {
    for (const auto& category : *all) {
      if (category) out.push(Wrapper::toDictionary(*category));
    }
  }
  return out;
}

void CategoryM::deleteAllDataFromDB() {
  auto context = NSManagedObjectContext::SR_contextForCurrentThread();
  deleteAllCategoriesIn(context);
  NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
}

void CategoryM::replaceAllDataInDB(const pf::Value& categories) {
  auto context = NSManagedObjectContext::SR_contextForCurrentThread();
  // No save may come between these two steps, or a failure in the second save would leave the
  // store without categories. An empty array deletes the old categories and inserts none.
  deleteAllCategoriesIn(context);
  insertCategoriesIn(categories, context);
  NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
}

}  // namespace app
