/*
 * Loads a stored package as a page document and applies the page's edits to that document in
 * memory. getMealDict replaces the document, and the two edit operations then change its
 * composeList, so a later load discards their work. Edits are made on a copy that is swapped in
 * under the class lock. Once a load has found no package the document is nil, and both edits leave
 * it so.
 */
#include "app/model/lx_Mine.h"

#include "app/model/H_Product.h"
#include "app/model/NSString+XSX.h"
#include "app/model/ProductM.h"
#include "app/model/ProductPackageM.h"
#include "platform/coredata/Predicate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

namespace app {

LX_FIELDS(lx_Mine, LX_MINE_FIELDS)
LX_DEFINE_INSTANCE_OPS(lx_Mine)

namespace {

bool idText(const pf::Value& id, std::string* out) {
  // Only scalar ids are compared, as texts; without this check a nil id could not be told from a
  // real one.
  if (id.isNilOrNull() || id.isArray() || id.isDictionary() || id.isObject()) return false;
  *out = id.stringValue();
  return true;
}

// The first stored object of E whose productId is `id`, in the calling
// thread's context.
template <class E>
std::shared_ptr<E> findInThreadContextById(const pf::Value& id) {
  std::string text;
  if (!idText(id, &text)) return nullptr;
  auto predicate = pf::Predicate::withFormat("productId == %@", {pf::Value(text)});
  if (!predicate) return nullptr;
  return E::findFirstWithPredicate(predicate);
}

}  // namespace

lx_Mine::lx_Mine() { state_.dict = pf::Value::dictionary(); }

pf::Value lx_Mine::getMealDict() {
  auto package = findInThreadContextById<ProductPackageM>(pf::UserDefaults::standard().objectForKey("MealId"));
  pf::Value document = package ? package->dictionaryWithValuesForKeysForHtmlObj() : pf::Value();
  {
    // Package and document change under one lock, so an edit never sees the new package beside the
    // old document.
    pf::MutexLock lock(classLock());
    state_.productpackagem =
        package ? pf::Value(std::static_pointer_cast<pf::Object>(package)) : pf::Value();
    state_.dict = document;
  }
  // The caller gets a detached value, apart from the document that later edits start from.
  return lx::detached(document);
}

pf::Value lx_Mine::getMealModelDict() const { return dict(); }

void lx_Mine::editMealDict(const std::string& json) {
  pf::log("增加的新选择的产品 === " + json);
  pf::Value data = XSX::stringToDictionaryJson(json).get("data");
  pf::Value added = pf::Value::array();
  for (std::size_t i = 0; i < data.count(); ++i) {
    pf::Value pick = data.at(i);
    // The store lookups run before the class lock is taken, so readers do not wait for them.
    auto product = findInThreadContextById<ProductM>(pick.get("custId"));
    if (!product) continue;
    H_Product record;
    record.initWithProductM(*product);
    pf::Value entry = pf::Value::dictionary({
        {"product", Wrapper::toDictionary(record)},
        {"total_count", pf::Value(pick.get("custN").integerValue())},
        {"total_price", pf::Value("0")},
    });
    pf::log("add " + entry.description());
    added.push(entry);
  }
  pf::Value document;
  {
    pf::MutexLock lock(classLock());
    if (state_.dict.isDictionary()) {
      pf::Value existing = state_.dict.get("composeList");
      // New picks come first: picks A and B on a document holding C give A, B, C.
      for (std::size_t i = 0; i < existing.count(); ++i) added.push(existing.at(i));
      if (added.count() > 0) {
        // A new document replaces the old one: readers may hold the old.
        pf::Value edited = state_.dict.shallowCopy();
        edited.set("composeList", added);
        state_.dict = edited;
      }
    }
    document = state_.dict;
  }
  pf::log("整体套餐 " + document.description());
}

void lx_Mine::editMealDict_num(const std::string& json) {
  pf::Value data = XSX::stringToDictionaryJson(json).get("data");
  pf::MutexLock lock(classLock());
  if (!state_.dict.isDictionary()) return;
  // The count is set inside a nested component, so this takes copy() where editMealDict needs only
  // shallowCopy().
  pf::Value edited = state_.dict.copy();
  pf::Value components = edited.get("composeList");
  bool changed = false;
  for (std::size_t i = 0; i < data.count(); ++i) {
    if (components.count() == 0) break;
    pf::Value pick = data.at(i);
    // With several picks naming the first component, the last one decides its count.
    pf::Value first = components.at(0);
    std::string wanted;
    std::string found;
    if (idText(pick.get("custId"), &wanted) &&
        idText(first.get("product").get("productId"), &found) && wanted == found) {
      first.set("total_count", pf::Value(pick.get("custN").integerValue()));
      changed = true;
    }
  }
  if (changed) state_.dict = edited;
}

}  // namespace app
