/*
 * Fills stored products from server dictionaries and reads them back as H_Product records or
 * dictionaries. Both fill methods go through one loop over the entity's field table and differ
 * only in the key that supplies pv. The category queries share one sorted fetch, whose results are
 * copied into records before they are returned.
 */
#include "app/model/ProductM.h"

#include <string>

#include "app/model/H_Product.h"
#include "app/model/NSObject+Wrapper.h"
#include "platform/coredata/Predicate.h"

namespace app {

APP_ENTITY_FIELDS(ProductM, PRODUCTM_ATTRIBUTES)

namespace {

// JSON null read as the number 0, anything else (missing included) as it is.
pf::Value nullAsZero(const pf::Value& value) { return value.isNull() ? pf::Value(0) : value; }

pf::Value productDictionaries(const std::vector<std::shared_ptr<H_Product>>& products) {
  pf::Value out = pf::Value::array();
  for (const auto& product : products) out.push(Wrapper::toDictionary(*product));
  return out;
}

std::vector<std::shared_ptr<H_Product>> productsMatching(const pf::PredicatePtr& predicate) {
  std::vector<std::shared_ptr<H_Product>> out;
  // A predicate that could not be built and a fetch that returned nothing both give an empty list,
  // so callers cannot tell them from no match.
  if (!predicate) return out;
  auto found = ProductM::findAllSortedByAscendingWithPredicate("productId", true, predicate);
  if (!found) return out;
  for (const auto& product : *found) {
    if (!product) continue;
    auto record = std::make_shared<H_Product>();
    record->initWithProductM(*product);
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace

// pvKey is the reply key that supplies `pv`: "PV" for a new product, "pv" for an update.
void ProductM::fill(const pf::Value& attributes, const char* pvKey) {
  // Walking the table means a new attribute is filled from the key of its own name without a
  // change here; only differing names or null rules need a branch.
  for (const pf::rt::FieldInfo& field : classInfoStatic().fields) {
    const std::string& name = field.name;
    pf::Value value;
    if (name == "composeList") {
      pf::Value list = attributes.get("composeList");
      value = list.isNull() ? pf::Value() : model_entity::archiveList(list);
    } else if (name == "shDescription") {
      value = attributes.get("shortDescription");
    } else if (name == "price") {
      // Only JSON null turns into 0; a missing price stays missing.
      value = nullAsZero(attributes.get("price"));
    } else if (name == "pv") {
      value = nullAsZero(attributes.get(pvKey));
    } else {
      value = attributes.get(name);
    }
    // Assigns on every pass, even when the key was missing, so a partial dictionary clears the
    // attributes it leaves out.
    model_entity::assign(*this, name, value);
  }
}

ProductM& ProductM::initWithAttributes(const pf::Value& attributes) {
  fill(attributes, "PV");
  return *this;
}

// Only sets attributes on this object; no save is made here.
ProductM& ProductM::updateDataInDB(const pf::Value& attributes) {
  fill(attributes, "pv");
  return *this;
}

std::vector<std::shared_ptr<H_Product>> ProductM::fetchDataFromDBByAttribute_obj(
    const pf::Value& categoryId) {
  return productsMatching(pf::Predicate::withFormat("categoryId == %@", {categoryId}));
}

pf::Value ProductM::fetchDataFromDBByAttribute(const pf::Value& categoryId) {
  return productDictionaries(fetchDataFromDBByAttribute_obj(categoryId));
}

pf::Value ProductM::fetchDataFromDBByAttribute(const pf::Value& categoryId,
                                               const pf::Value& searchKey) {
  return productDictionaries(productsMatching(pf::Predicate::withFormat(
      "categoryId == %@ AND productName CONTAINS %@", {categoryId, searchKey})));
}

pf::Value ProductM::getProductMID(const pf::Value& productId) {
  // The context is held in a local so that it outlives the copying of the product's values into
  // the record.
  auto context = Wrapper::createLocalContext();
  // Stays at its defaults when no product is found, so the caller still gets a full dictionary and
  // not nil.
  H_Product record;
  if (auto product = findFirstByAttribute("productId", productId, context)) {
    record.initWithProductM(*product);
  }
  return Wrapper::toDictionary(record);
}

}  // namespace app
