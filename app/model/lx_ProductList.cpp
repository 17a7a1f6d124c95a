/*
 * Turns the page's cart text into priced product and package lines, and derives totals, page
 * documents and order lines from them. Each read goes the same way: take the shared cart, parse
 * its text once, build lines from the stored catalogue, and record the visited entries on the
 * cart. The class lock is held only for short field accesses, not during parsing or store lookups.
 * Reads therefore have a side effect: productListForPost grows until getInstance empties it, and a
 * count change edits the entries gathered there before writing the cart text back.
 */
#include "app/model/lx_ProductList.h"

#include <initializer_list>
#include <utility>

#include "app/model/H_Product.h"
#include "app/model/H_ProductPackage.h"
#include "app/model/ModelEntity.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/NSString+XSX.h"
#include "app/model/ProductCategory.h"
#include "app/model/ProductM.h"
#include "app/model/ProductPackageM.h"
#include "app/model/lx_ProductListAfterCheck.h"
#include "app/model/lx_ProductPost.h"
#include "app/model/PriceText.h"
#include "platform/coredata/Predicate.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/NoDestructor.h"

namespace app {

namespace {

// Ids are compared as texts, so ids with leading zeros or letters match only
// themselves. Nil and null name nothing.
bool productIdText(const pf::Value& id, std::string* out) {
  if (id.isNilOrNull() || id.isArray() || id.isDictionary() || id.isObject()) return false;
  *out = id.stringValue();
  return true;
}

bool sameId(const pf::Value& a, const pf::Value& b) {
  std::string ta;
  std::string tb;
  // Two nil ids are not the same: both sides must yield a text before they are compared.
  return productIdText(a, &ta) && productIdText(b, &tb) && ta == tb;
}

// The stored object of the entity class E whose productId is `id`, fetched
// in `context`.
template <class E>
std::shared_ptr<E> findById(const pf::Value& id, const pf::ManagedObjectContextPtr& context) {
  std::string text;
  if (!productIdText(id, &text)) return nullptr;
  auto predicate = pf::Predicate::withFormat("productId == %@", {pf::Value(text)});
  if (!predicate) return nullptr;
  return E::findFirstWithPredicate(predicate, context);
}

pf::Value entryUpToFirstMissing(
    std::initializer_list<std::pair<const char*, pf::Value>> pairs) {
  pf::Value out = pf::Value::dictionary();
  for (const auto& [key, value] : pairs) {
    // Order matters: for a component the catalogue lacks, total_price is nil, so the entry ends as
    // {product, total_count}. A nil total_count likewise drops the price and PV after it.
    if (value.isNil()) break;
    out.set(key, value);
  }
  return out;
}

// Applies the last stock check's PV and price of the product (the price
// rounded as a price text) to the stored product, in its own context only:
// the context is never saved.
void applyStockCheck(ProductM& product) {
  pf::Value categories = lx_ProductListAfterCheck::getInstance()->categoryAndProductList();
  pf::Value categoryId = product.categoryId();
  pf::Value productId = product.productId();
  for (std::size_t i = 0; i < categories.count(); ++i) {
    auto category = categories.at(i).objectAs<ProductCategory>();
    // A checked row counts only when both its category and its product id match the stored
    // product.
    if (!category || !sameId(category->categoryId, categoryId)) continue;
    pf::Value checked = category->productListForCheck;
    for (std::size_t j = 0; j < checked.count(); ++j) {
      auto row = checked.at(j).objectAs<H_Product>();
      // The loops run on after a match, so with duplicate rows the last one sets PV and price.
      if (!row || !sameId(row->productId, productId)) continue;
      product.setPv(pf::Value(row->PV));
      product.setPrice(pf::Value(pf::text::doubleValue(priceText(row->price))));
    }
  }
}

pf::Value objectValue(const std::shared_ptr<pf::Object>& object) { return pf::Value(object); }

}  // namespace

// One parse of the cart text. `list` is the "data" inside `root`, so a change to one of its
// entries shows in `root` too; changeCount relies on this to write the text back.
struct lx_ProductList::Parsed {
  pf::Value text;  // the cart text the parse started from
  pf::Value root;
  pf::Value list;
};

lx_ProductList::lx_ProductList() : productListForPost_(pf::Value::array()) {}

pf::Mutex& lx_ProductList::classLock() {
  static pf::Mutex lock;
  return lock;
}

std::shared_ptr<lx_ProductList>& lx_ProductList::sharedSlot() {
  // Held in a NoDestructor so that the slot stays usable by background threads while the process
  // exits.
  static pf::NoDestructor<std::shared_ptr<lx_ProductList>> shared;
  return *shared;
}

std::shared_ptr<lx_ProductList> lx_ProductList::existingInstance() {
  pf::MutexLock lock(classLock());
  // The returned pointer keeps the cart alive for a whole computation, even if
  // releaseProductListModel drops it from the slot meanwhile.
  return sharedSlot();
}

std::shared_ptr<lx_ProductList> lx_ProductList::getInstance() {
  pf::MutexLock lock(classLock());
  auto& slot = sharedSlot();
  if (!slot) slot = std::make_shared<lx_ProductList>();
  // Calling getInstance between building lines and reading productListForPost loses the visited
  // entries.
  slot->productListForPost_ = pf::Value::array();
  return slot;
}

void lx_ProductList::releaseProductListModel() {
  // Declared before the lock, so it is destroyed after the lock is released: the cart's
  // destructor, if this was the last owner, does not run under the class lock.
  std::shared_ptr<lx_ProductList> dropped;
  pf::MutexLock lock(classLock());
  dropped.swap(sharedSlot());
}

void lx_ProductList::setProductListFromJS(const pf::Value& text) {
  pf::MutexLock lock(classLock());
  productListFromJS_ = text;
}

pf::Value lx_ProductList::productListFromJS() const {
  pf::MutexLock lock(classLock());
  return productListFromJS_;
}

pf::Value lx_ProductList::productListForPost() const {
  pf::MutexLock lock(classLock());
  // A copy, because changeCount edits the stored entries in place.
  return productListForPost_.copy();
}

pf::Value lx_ProductList::list() const {
  pf::MutexLock lock(classLock());
  return list_.copy();
}

std::int64_t lx_ProductList::pv() const {
  pf::MutexLock lock(classLock());
  return pv_;
}

float lx_ProductList::price() const {
  pf::MutexLock lock(classLock());
  return price_;
}

std::int64_t lx_ProductList::count() const {
  pf::MutexLock lock(classLock());
  return count_;
}

float lx_ProductList::actualPaidFee() const {
  pf::MutexLock lock(classLock());
  return actualPaidFee_;
}

void lx_ProductList::setActualPaidFee(float fee) {
  pf::MutexLock lock(classLock());
  actualPaidFee_ = fee;
}

std::int64_t lx_ProductList::actualObtainedPV() const {
  pf::MutexLock lock(classLock());
  return actualObtainedPV_;
}

void lx_ProductList::setActualObtainedPV(std::int64_t pv) {
  pf::MutexLock lock(classLock());
  actualObtainedPV_ = pv;
}

pf::Value lx_ProductList::type() const {
  pf::MutexLock lock(classLock());
  return type_;
}

void lx_ProductList::setType(const pf::Value& type) {
  pf::MutexLock lock(classLock());
  type_ = type;
}

lx_ProductList::Parsed lx_ProductList::parse(const std::shared_ptr<lx_ProductList>& cart) {
  Parsed parsed;
  // The text is read under the lock, but parsed after it is released. Text that is not a string is
  // parsed as the empty text.
  parsed.text = cart->productListFromJS();
  parsed.root = XSX::stringToDictionaryJson(parsed.text.isString() ? parsed.text.string() : "");
  parsed.list = parsed.root.get("data");
  return parsed;
}

void lx_ProductList::recordVisited(const pf::Value& list, const std::vector<pf::Value>& entries) {
  pf::MutexLock lock(classLock());
  list_ = list;
  // The stored list is replaced, not grown in place: a reader may hold it.
  pf::Value grown = productListForPost_.isArray() ? productListForPost_.shallowCopy()
                                                  : pf::Value::array();
  // Repeated reads append the same cart entries again; nothing here removes duplicates.
  for (const auto& entry : entries) grown.push(entry);
  productListForPost_ = grown;
}

// Builds a line for each product entry the catalogue holds, priced after the last stock check.
// Unknown ids and other kinds give no line, so line positions can differ from entry positions.
std::vector<std::shared_ptr<H_ProductSet>> lx_ProductList::productLines(
    const std::shared_ptr<lx_ProductList>& cart, const Parsed& parsed) {
  std::vector<std::shared_ptr<H_ProductSet>> lines;
  std::vector<pf::Value> visited;
  for (std::size_t i = 0; i < parsed.list.count(); ++i) {
    pf::Value entry = parsed.list.at(i);
    // Recorded before the kind is checked, so packages are recorded here too. For a cart of one
    // product and one package, totalPV records three entries: both here, then the package again in
    // packageLines.
    visited.push_back(entry);
    std::int64_t number = entry.get("custN").integerValue();
    std::int64_t kind = entry.get("custType").integerValue();
    if (kind != 0 && kind != 1) continue;
    // A context of its own for each entry keeps the stock-check values written below away from
    // other lookups.
    auto context = Wrapper::createLocalContext();
    auto product = findById<ProductM>(entry.get("custId"), context);
    if (!product) continue;
    // Must come before the record is built and the totals are taken, since both read the product's
    // PV and price.
    applyStockCheck(*product);
    auto record = std::make_shared<H_ProductPackage>();
    record->initWithProductM(*product);
    auto line = std::make_shared<H_ProductSet>();
    line->product = objectValue(record);
    line->select_count = number;
    // The selected number goes into select_count, and total_count stays 1. With custN 3 and a PV
    // of 20, total_pv is 60.
    line->total_count = 1;
    line->total_pv = number * product->pv().integerValue();
    line->total_price = static_cast<float>(number) * product->price().floatValue();
    lines.push_back(line);
  }
  cart->recordVisited(parsed.list, visited);
  return lines;
}

// Builds a line for each package entry the catalogue holds, with its components resolved. Unlike
// productLines, it records only the package entries.
std::vector<std::shared_ptr<H_ProductSet>> lx_ProductList::packageLines(
    const std::shared_ptr<lx_ProductList>& cart, const Parsed& parsed) {
  std::vector<std::shared_ptr<H_ProductSet>> lines;
  std::vector<pf::Value> visited;
  for (std::size_t i = 0; i < parsed.list.count(); ++i) {
    pf::Value entry = parsed.list.at(i);
    if (entry.get("custType").integerValue() != 3) continue;
    visited.push_back(entry);
    std::int64_t number = entry.get("custN").integerValue();
    auto context = Wrapper::createLocalContext();
    auto package = findById<ProductPackageM>(entry.get("custId"), context);
    // A package the catalogue no longer holds has no line.
    if (!package) continue;
    // Each call overwrites the cart's pv and price sums, so after several packages they describe
    // the last one resolved.
    pf::Value components = resolveComponents(cart, model_entity::unarchiveList(package->composeList()));
    auto record = std::make_shared<H_ProductPackage>();
    record->initWithProductPackageM(*package);
    // The record's totals use its own totalcount; the line's totals below use the number selected.
    // A package with PV 30 selected twice gives a line total_pv of 60.
    record->totalpv = record->totalcount * record->PV.integerValue();
    record->totalprice = record->price.floatValue() * static_cast<float>(record->totalcount);
    auto line = std::make_shared<H_ProductSet>();
    line->product = objectValue(record);
    line->composeList = components;
    line->total_count = 1;
    line->select_count = number;
    line->total_pv = record->PV.integerValue() * number;
    // The package price is not cut to a whole number: 12.5 stays 12.5.
    line->total_price = record->price.floatValue() * static_cast<float>(number);
    lines.push_back(line);
  }
  cart->recordVisited(parsed.list, visited);
  return lines;
}

// Looks up each component's product and sums PV and price by count. Counts 2 and 1 with PVs 10 and
// 5 give a pvSum of 25. Stock-check prices are not applied here, and a component not found adds
// nothing to the sums.
pf::Value lx_ProductList::resolveComponents(const std::shared_ptr<lx_ProductList>& cart,
                                            const pf::Value& components) {
  std::int64_t pvSum = 0;
  float priceSum = 0;
  pf::Value entries = pf::Value::array();
  for (std::size_t i = 0; i < components.count(); ++i) {
    pf::Value component = components.at(i);
    pf::Value productId = component.get("productId");
    pf::Value count = component.get("count");
    auto context = Wrapper::createLocalContext();
    auto product = findById<ProductM>(productId, context);
    H_Product record;
    if (product) {
      std::int64_t n = count.integerValue();
      pvSum += product->pv().integerValue() * n;
      priceSum += static_cast<float>(n) * product->price().floatValue();
      record.initWithProductM(*product);
    } else {
      // A component the catalogue does not hold keeps its id, so the order
      // lines still name it.
      record.productId = productId;
    }
    // total_price and total_pv are those of one unit, not multiplied by the count; only the sums
    // above are.
    entries.push(entryUpToFirstMissing({
        {"product", Wrapper::toDictionary(record)},
        {"total_count", count},
        {"total_price", product ? product->price() : pf::Value()},
        {"total_pv", product ? product->pv() : pf::Value()},
    }));
  }
  // `cart` may be null when fetchProductFromDB runs without a shared cart; the entries are still
  // returned and the sums are dropped.
  if (cart) {
    pf::MutexLock lock(classLock());
    cart->pv_ = pvSum;
    cart->price_ = priceSum;
    cart->count_ = 0;
  }
  return entries;
}

pf::Value lx_ProductList::fetchProductFromDB(const pf::Value& components) {
  return resolveComponents(existingInstance(), components);
}

std::vector<std::shared_ptr<H_ProductSet>> lx_ProductList::productList() const {
  // The receiver is not used: the lines come from the shared cart, which may be another object.
  auto cart = existingInstance();
  if (!cart) return {};
  return productLines(cart, parse(cart));
}

std::vector<std::shared_ptr<H_ProductSet>> lx_ProductList::productPackageList() const {
  auto cart = existingInstance();
  if (!cart) return {};
  return packageLines(cart, parse(cart));
}

// The totals, the combined documents and the order lines read both kinds of
// line from one parse, so a cart text handed over meanwhile cannot mix two
// carts in one answer.

float lx_ProductList::totalPrice() const {
  auto cart = existingInstance();
  if (!cart) return 0;
  // Prices are added as floats, line by line, in the same order as the header gives: products,
  // then packages.
  Parsed parsed = parse(cart);
  float sum = 0;
  for (const auto& line : productLines(cart, parsed)) sum += line->total_price;
  for (const auto& line : packageLines(cart, parsed)) sum += line->total_price;
  return sum;
}

std::int64_t lx_ProductList::totalPV() const {
  auto cart = existingInstance();
  if (!cart) return 0;
  Parsed parsed = parse(cart);
  std::int64_t sum = 0;
  for (const auto& line : productLines(cart, parsed)) sum += line->total_pv;
  for (const auto& line : packageLines(cart, parsed)) sum += line->total_pv;
  return sum;
}

pf::Value lx_ProductList::lineDictionaries(
    const std::vector<std::shared_ptr<H_ProductSet>>& lines) {
  pf::Value out = pf::Value::array();
  for (const auto& line : lines) {
    // Replaces the record inside the line, so pass only lines built for this call: afterwards
    // `product` holds a dictionary and no longer the record.
    line->product = Wrapper::toDictionary(line->product.object());
    out.push(Wrapper::toDictionary(*line));
  }
  return out;
}

pf::Value lx_ProductList::getInstancesCache_productData() {
  auto cart = existingInstance();
  if (!cart) return pf::Value::array();
  return lineDictionaries(productLines(cart, parse(cart)));
}

pf::Value lx_ProductList::getInstancesCache_packageData() {
  auto cart = existingInstance();
  if (!cart) return pf::Value::array();
  return lineDictionaries(packageLines(cart, parse(cart)));
}

std::optional<std::string> lx_ProductList::getInstancesCache_product() {
  // If the cart is released after this check, the result is JSON with an empty composeList, not
  // nullopt.
  if (!existingInstance()) return std::nullopt;
  return XSX::dictToJsonString(
      pf::Value::dictionary({{"composeList", getInstancesCache_productData()}}));
}

std::optional<std::string> lx_ProductList::getInstancesCache_package() {
  if (!existingInstance()) return std::nullopt;
  return XSX::dictToJsonString(
      pf::Value::dictionary({{"composeList", getInstancesCache_packageData()}}));
}

pf::Value lx_ProductList::getInstancesCache_all() {
  auto cart = existingInstance();
  if (!cart) return pf::Value::array({pf::Value::array(), pf::Value::array()});
  Parsed parsed = parse(cart);
  // Packages are computed first, so their entries also reach productListForPost ahead of those
  // visited for the products.
  pf::Value packages = lineDictionaries(packageLines(cart, parsed));
  pf::Value products = lineDictionaries(productLines(cart, parsed));
  return pf::Value::array({packages, products});
}

// Flattens the cart into order lines. Packages are not posted themselves: a component counted 2 in
// a package selected 3 times posts a quantity of 6, and a package without components posts
// nothing. The same product bought alone and inside a package gives separate lines, which are not
// merged.
pf::Value lx_ProductList::getInstancesCache_allForPost() {
  pf::Value out = pf::Value::array();
  auto cart = existingInstance();
  if (!cart) return out;
  Parsed parsed = parse(cart);
  for (const auto& line : productLines(cart, parsed)) {
    auto record = line->product.object();
    if (!record) continue;
    lx_ProductPost post;
    post.initWithHtmlProduct(*record);
    post.quantity = pf::Value(line->select_count);
    out.push(Wrapper::toDictionary(post));
  }
  for (const auto& line : packageLines(cart, parsed)) {
    for (std::size_t i = 0; i < line->composeList.count(); ++i) {
      pf::Value component = line->composeList.at(i);
      H_Product product;
      // The component holds its product as a dictionary, so a record is rebuilt from it to get the
      // id. This also works for components the catalogue lacks, as they keep their id.
      product.initWithAttributes(component.get("product"));
      lx_ProductPost post;
      post.ID = product.productId;
      // A package line posts its components: the count inside one package
      // times the number of packages selected.
      post.quantity =
          pf::Value(component.get("total_count").integerValue() * line->select_count);
      out.push(Wrapper::toDictionary(post));
    }
  }
  return out;
}

void lx_ProductList::changeProductWithIndex(std::int64_t index, const pf::Value& num) {
  changeCount(false, index, num);
}

void lx_ProductList::changePackageWithIndex(std::int64_t index, const pf::Value& num) {
  changeCount(true, index, num);
}

// Finds the product id behind a visible line, sets the number on the matching gathered entries,
// and saves the changed document as the new cart text. Building the lines is a needed step: it
// puts this parse's entries into productListForPost_, where the loop below finds them.
void lx_ProductList::changeCount(bool packages, std::int64_t index, const pf::Value& num) {
  auto cart = existingInstance();
  if (!cart) return;
  Parsed parsed = parse(cart);
  auto lines = packages ? packageLines(cart, parsed) : productLines(cart, parsed);
  // The index counts lines of one kind, not cart entries: in a cart of a package followed by a
  // product, the product has index 0.
  if (index < 0 || static_cast<std::uint64_t>(index) >= lines.size()) return;
  pf::Value productId = pf::rt::valueForKey(*lines[static_cast<std::size_t>(index)]->product.object(),
                                            "productId");
  // Taken only now, because building the lines takes the same lock in recordVisited. It is then
  // held to the end, so no new cart text can arrive between the comparison and the write below.
  pf::MutexLock lock(classLock());
  const pf::Value& entries = cart->productListForPost_;
  for (std::size_t i = 0; i < entries.count(); ++i) {
    pf::Value entry = entries.at(i);
    std::int64_t kind = entry.get("custType").integerValue();
    bool eligible = packages ? kind == 3 : (kind == 1 || kind == 2);
    // Matching is by id, not position: if two eligible entries name product "7", both get the new
    // number. Entries left from earlier reads are changed as well.
    if (eligible && sameId(entry.get("custId"), productId)) entry.set("custN", num);
  }
  // The entries of this computation belong to `parsed.root`: writing it back
  // keeps the new number for every later read, unless the page handed over
  // a new cart text meanwhile.
  if (parsed.root.isDictionary() && cart->productListFromJS_ == parsed.text) {
    std::string text = XSX::dictToJsonString(parsed.root);
    // An empty result is not stored, so the cart keeps its earlier text instead of being wiped.
    if (!text.empty()) cart->productListFromJS_ = pf::Value(text);
  }
}

}  // namespace app
