/*
 * Builds the return and exchange selections from JSON picks. Both paths parse the text, look each
 * id up in the stored catalogue through one common builder, and keep the resulting document in a
 * field of the instance. The text getters serialise a copy of that field, so the lock is not held
 * during serialisation.
 */
#include "app/model/lx_ReturnProductList.h"

#include "app/model/H_Product.h"
#include "app/model/NSString+XSX.h"
#include "app/model/ProductM.h"
#include "platform/coredata/Predicate.h"
#include "platform/foundation/Log.h"

namespace app {

LX_FIELDS(lx_ReturnProductList, LX_RETURNPRODUCTLIST_FIELDS)
LX_DEFINE_INSTANCE_OPS(lx_ReturnProductList)

namespace {

std::shared_ptr<ProductM> storedProduct(const pf::Value& id) {
  // Only scalar ids are looked up; they are compared as text, so the number 12 and the text "12"
  // find the same product.
  if (id.isNilOrNull() || id.isArray() || id.isDictionary() || id.isObject()) return nullptr;
  auto predicate = pf::Predicate::withFormat("productId == %@", {pf::Value(id.stringValue())});
  if (!predicate) return nullptr;
  return ProductM::findFirstWithPredicate(predicate);
}

// Keeps the order of the picks and does not merge duplicates: for ids 7, 9, 7 with 9 not in the
// catalogue, composeList gets two entries, both for 7. With no match the document is still
// complete, with an empty composeList.
pf::Value selection(const pf::Value& picks) {
  pf::Value list = pf::Value::array();
  for (std::size_t i = 0; i < picks.count(); ++i) {
    auto product = storedProduct(picks.at(i).get("productId"));
    if (!product) continue;
    H_Product record;
    record.initWithProductM(*product);
    list.push(pf::Value::dictionary({
        {"product", Wrapper::toDictionary(record)},
        {"total_pv", pf::Value("0")},
        {"total_price", pf::Value("0")},
        {"total_count", pf::Value("0")},
        {"select_count", pf::Value("4")},
    }));
  }
  return pf::Value::dictionary({
      {"composeList", list},
      {"total_pv", pf::Value("0")},
      {"total_price", pf::Value("0")},
      {"total_count", pf::Value("0")},
      {"select_count", pf::Value("0")},
  });
}

std::string documentText(const pf::Value& document) {
  return document.isDictionary() ? XSX::dictToJsonString(document) : std::string();
}

}  // namespace

std::string lx_ReturnProductList::selectReturnProduce(const std::string& json) {
  pf::log(" 套餐里面退货/换货产品 =  str" + json);
  pf::Value document = selection(XSX::toArrayOrNSDictionary(json));
  setReturnProductListDict(document);
  // Serialises the local document rather than the field, so the answer matches this call even if
  // another thread replaces the selection meanwhile.
  return documentText(document);
}

void lx_ReturnProductList::selectReturnProduceList(const std::string& json) {
  pf::Value data = XSX::toArrayOrNSDictionary(json).get("data").copy();
  setEditProductListDict(selection(data));
}

std::string lx_ReturnProductList::getReturnProductListStr() const {
  return documentText(returnProductListDict());
}

std::string lx_ReturnProductList::getEditProductListStr() const {
  return documentText(editProductListDict());
}

}  // namespace app
