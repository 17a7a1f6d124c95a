/*
 * Stores the packages of a server reply and turns stored ones into the nested dictionaries the
 * callers receive. Writing goes through a local context: packages are deleted or inserted there,
 * and one save at the end sends the changes to the store. Reading finds packages, unarchives each
 * component list and looks up every identified component among the stored products. The
 * dictionaries are cut at the first missing value, so the order of their pairs is part of the
 * result.
 */
#include "app/model/ProductPackageM.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/model/H_Product.h"
#include "app/model/H_ProductPackage.h"
#include "app/model/H_ProductSet.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/ProductM.h"
#include "platform/coredata/Predicate.h"
#include "platform/foundation/Log.h"

namespace app {

APP_ENTITY_FIELDS(ProductPackageM, PRODUCTPACKAGEM_ATTRIBUTES)

namespace {

// A dictionary of the pairs in order, up to (not including) the first pair
// whose value is missing.
pf::Value dictionaryUpToFirstMissing(std::initializer_list<std::pair<const char*, pf::Value>> pairs) {
  pf::Value out = pf::Value::dictionary();
  for (const auto& [key, value] : pairs) {
    // Stops the whole loop and does not merely skip the pair: with a, missing, c, only a is kept.
    if (value.isNil()) break;
    out.set(key, value);
  }
  return out;
}

// Only marks the packages in the given context; the caller must save it for the deletion to reach
// the store.
void deleteAllPackagesIn(const pf::ManagedObjectContextPtr& context) {
  if (auto all = ProductPackageM::findAllInContext(context)) {
    for (const auto& package : *all) {
      if (package) package->deleteEntity();
    }
  }
}

void insertPackagesIn(const pf::Value& packages, const pf::ManagedObjectContextPtr& context) {
  for (std::size_t i = 0; i < packages.count(); ++i) {
    pf::Value item = packages.at(i);
    // Skips entries that are not dictionaries, so no blank package is created for them. Saving is
    // again left to the caller.
    if (!item.isDictionary()) continue;
    if (auto package = ProductPackageM::createInContext(context)) package->initWithAttributes(item);
  }
}

template <class List>
pf::Value packageDictionaries(const List& packages) {
  pf::Value out = pf::Value::array();
  // A find without a result gives an empty array, the same as a find with no matches.
  if (!packages) return out;
  for (const auto& package : *packages) {
    if (package) out.push(package->dictionaryWithValuesForKeysForHtmlObj());
  }
  return out;
}

}  // namespace

// The reply's package keys are renamed to the product-style attributes: packageNo is kept as
// `productId`, which the later lookups rely on. The type is a constant and is not read from the
// reply. Attributes not assigned here keep what they had.
ProductPackageM& ProductPackageM::initWithAttributes(const pf::Value& attributes) {
  model_entity::assign(*this, "price", attributes.get("packageFee"));
  model_entity::assign(*this, "productId", attributes.get("packageNo"));
  model_entity::assign(*this, "productName", attributes.get("packageName"));
  model_entity::assign(*this, "productType", pf::Value(kServerPackageType));
  model_entity::assign(*this, "pv", attributes.get("packagePV"));
  pf::Value productList = attributes.get("productList");
  // Only JSON null bypasses archiving; a missing "productList" still goes through archiveList.
  model_entity::assign(*this, "composeList",
                       productList.isNull() ? pf::Value() : model_entity::archiveList(productList));
  pf::log(productList.description());
  pf::log("产品套餐从接口获取数据并转化为ProductPackageM完成");
  return *this;
}

// Adds packages without looking for stored ones of the same number; replaceAllDataInDB is the call
// that clears the old ones first.
void ProductPackageM::saveInterfaceDataToDB(const pf::Value& packages) {
  auto context = Wrapper::createLocalContext();
  insertPackagesIn(packages, context);
  NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
}

void ProductPackageM::deleteAllDataFromDB() {
  auto context = Wrapper::createLocalContext();
  deleteAllPackagesIn(context);
  NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
}

// Deletion and insertion share one context and one save, so the store is not saved in between with
// its packages gone. Deleting comes first so that the find cannot pick up the new packages.
void ProductPackageM::replaceAllDataInDB(const pf::Value& packages) {
  auto context = Wrapper::createLocalContext();
  deleteAllPackagesIn(context);
  insertPackagesIn(packages, context);
  NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
}

pf::Value ProductPackageM::fetchAllDataFromDB() {
  // The named context stays alive while the dictionaries are built from the packages found in it.
  auto context = Wrapper::createLocalContext();
  return packageDictionaries(findAllSortedByAscendingInContext("productId", true, context));
}

// Gives nil when nothing matches, unlike the searches that return an array, which is then empty.
pf::Value ProductPackageM::fetchDataFromDBByAttribute(const pf::Value& packageNo) {
  auto predicate = pf::Predicate::withFormat("productId == %@", {packageNo});
  if (!predicate) return pf::Value();
  auto package = findFirstWithPredicate(predicate);
  if (!package) return pf::Value();
  return package->dictionaryWithValuesForKeysForHtmlObj();
}

pf::Value ProductPackageM::fetchDataFromDBBySearchKey(const pf::Value& searchKey) {
  auto predicate = pf::Predicate::withFormat("productName CONTAINS %@", {searchKey});
  if (!predicate) return pf::Value::array();
  return packageDictionaries(findAllSortedByAscendingWithPredicate("productId", true, predicate));
}

pf::Value ProductPackageM::dictionaryWithValuesForKeysForHtmlObj() const {
  auto record = std::make_shared<H_ProductPackage>();
  record->categoryId = categoryId();
  record->productName = productName();
  record->currency = currency();
  record->picURL = picURL();
  record->price = price();
  record->productId = productId();
  record->PV = pv();
  record->productType = productType();
  record->specification = specification();
  record->subQuantity = subQuantity();
  record->thumbnailURL = thumbnailURL();
  record->composeList = model_entity::unarchiveList(composeList());

  H_ProductSet set;
  set.product = pf::Value(std::static_pointer_cast<pf::Object>(record));
  // Needs the list unarchived just above: each component becomes an entry with its product data.
  set.composeList = fetchProductFromDB(record->composeList);

  // The order matters: if the record's PV is missing, total_price and total_count are dropped as
  // well, even when the price is known.
  return dictionaryUpToFirstMissing({
      {"composeList", set.composeList},
      {"product", Wrapper::toDictionary(*record)},
      {"total_pv", record->PV},
      {"total_price", record->price},
      {"total_count", pf::Value(1)},
  });
}

// Gives one entry per component, in the same order, even when no stored product is found. For a
// count of 2 and a stored product with price 10 and pv 8, the entry holds the product, total_count
// 2, total_price 10 and total_pv 8.
pf::Value ProductPackageM::fetchProductFromDB(const pf::Value& components) const {
  pf::Value entries = pf::Value::array();
  for (std::size_t i = 0; i < components.count(); ++i) {
    pf::Value component = components.at(i);
    pf::Value productId = component.get("productId");
    std::shared_ptr<ProductM> stored;
    // The context lives until the entry is built: the product's values are
    // read through it.
    pf::ManagedObjectContextPtr context;
    // A component without an identifier names no product (looking it up
    // would match any stored product that lacks one).
    if (!productId.isNilOrNull()) {
      context = Wrapper::createLocalContext();
      if (auto predicate = pf::Predicate::withFormat("productId == %@", {productId})) {
        stored = ProductM::findFirstWithPredicate(predicate, context);
      }
    }
    // Without a stored product the record keeps its defaults and the price is missing, so the
    // entry ends after total_count. A component without "count" keeps only "product", even if its
    // product was found.
    H_Product record;
    if (stored) record.initWithProductM(*stored);
    entries.push(dictionaryUpToFirstMissing({
        {"product", Wrapper::toDictionary(record)},
        {"total_count", component.get("count")},
        {"total_price", stored ? stored->price() : pf::Value()},
        {"total_pv", stored ? stored->pv() : pf::Value()},
    }));
  }
  return entries;
}

}  // namespace app
