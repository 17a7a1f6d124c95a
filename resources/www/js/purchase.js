// Purchase (station and dealer pages): categories and their stock-checked
// products, packages, the cart, delivery details, the purchase and the
// registration order, and the hand-over of the payment to the settlement page.
//
// Order of a purchase: selectProduct / selectPackage (the cart), checkStock
// (prices for this buyer), setDelivery, submitOrder (or submitRegistration),
// then the settlement page opened by startPayment.
var purchase = {
  categories: [],
  packages: [],
  cart: [],          // {custId, custN, custType} as the cart text holds them
  tabs: {},          // index -> products of that category as stock-checked
  refreshed: [],     // indexes in the order refreshProductTab was called
  chosen: '0',       // index of the category whose products are shown
  order: null,       // the server's order of the last submission
  payment: null,     // the payment document of that order
  detail: ''         // order shown by toOrderDetail
};

// The company's warehouse sells; the signed-in user's warehouse buys.
var SELLER_WAREHOUSE = { warehouseId: 'WH-HQ', userType: '0' };

// What the product list says before the stock check has priced the chosen
// category, and for a category with nothing to sell.
var WAITING_FOR_STOCK_CHECK = '等待库存检查';
var NO_PRODUCTS = '暂无产品';

function initPurchase() {
  native.setAppModel();
  loadCategories();
  saveWarehouses();
  loadPackages();
}

function loadCategories() {
  var reply = parseJSON(native.fetchCategory()) || {};
  purchase.categories = reply.data || [];
  if (Number(purchase.chosen) >= purchase.categories.length) purchase.chosen = '0';
  renderCategories();
  renderChosenTab();
}

// The category chips, the chosen one marked; tapping a chip shows its tab.
function renderCategories() {
  var html = '';
  for (var i = 0; i < purchase.categories.length; i++) {
    var c = purchase.categories[i];
    html += '<li class="category' + (String(i) === purchase.chosen ? ' chosen' : '') + '" id="category-' + i +
        '" onclick="showTab(' + i + ')">' + esc(c.categoryName) + '</li>';
  }
  byId('categories').innerHTML = html;
}

function saveWarehouses() {
  var info = parseJSON(native.getLoginInfo()) || {};
  native.saveWareHouse(JSON.stringify({
    seller: SELLER_WAREHOUSE,
    buyers: { warehouseId: String(info.userId || ''), userType: String(info.userType || '') }
  }));
}

function loadPackages(done) {
  serverRequest('GET', 'app/catalogue/packages', null, function (text) {
    if (text === null) { status('套餐获取失败'); return; }
    var saved = parseJSON(native.saveAndLoadProductTemplate(text)) || {};
    purchase.packages = saved.composeList || [];
    renderPackages(purchase.packages);
    if (done) done();
  });
}

function renderPackages(list) {
  var html = '';
  for (var i = 0; i < list.length; i++) {
    var p = list[i].product || {};
    html += '<li class="package">' + esc(p.productName) + ' <span class="price">¥' + esc(money(list[i].total_price)) +
        '</span> PV ' + esc(list[i].total_pv) + '</li>';
  }
  byId('packages').innerHTML = html;
}

function searchPackages(key) {
  purchase.packages = (parseJSON(native.fetchProductPackageBySearchKey(String(key || ''))) || {}).composeList || [];
  renderPackages(purchase.packages);
  return purchase.packages.length;
}

function searchProducts(categoryId, key) {
  var list = (parseJSON(native.fetchProductByCategoryAndSearchKey(String(categoryId), String(key || ''))) || {})
      .productList || [];
  renderProducts(list);
  return list.length;
}

function packageDetail(packageId) { return parseJSON(native.fetchProductByPackage(String(packageId))); }

// ---- the cart -----------------------------------------------------------

function cartEntry(id, type) {
  for (var i = 0; i < purchase.cart.length; i++) {
    if (purchase.cart[i].custId === id && purchase.cart[i].custType === type) return purchase.cart[i];
  }
  return null;
}

function select(id, count, type) {
  id = String(id);
  count = Math.max(0, parseInt(count, 10) || 0);
  var entry = cartEntry(id, type);
  if (entry && count === 0) {
    purchase.cart.splice(purchase.cart.indexOf(entry), 1);
  } else if (entry) {
    entry.custN = count;
  } else if (count > 0) {
    purchase.cart.push({ custId: id, custN: count, custType: type });
  }
  native.fetchProductBySelected(JSON.stringify({ data: purchase.cart }));
  renderCart();
}

function selectProduct(productId, count) { select(productId, count, 1); }
function selectPackage(packageId, count) { select(packageId, count, 3); }

function clearCart() {
  purchase.cart = [];
  native.fetchProductBySelected(JSON.stringify({ data: [] }));
  renderCart();
}

function renderCart() {
  var products = (parseJSON(native.fetchCacheProductList_product()) || {}).composeList || [];
  var packages = (parseJSON(native.fetchCacheProductList_package()) || {}).composeList || [];
  var html = '';
  var total = 0;
  var lines = products.concat(packages);
  for (var i = 0; i < lines.length; i++) {
    var p = lines[i].product || {};
    total += Number(lines[i].total_price) || 0;
    html += '<li class="line">' + esc(p.productName) + ' × ' + esc(lines[i].select_count) + ' <span class="price">¥' +
        esc(money(lines[i].total_price)) + '</span></li>';
  }
  byId('cart').innerHTML = html;
  setText('cartTotal', money(total));
  return lines.length;
}

// Changes the count of the index-th package line.
function changePackageCount(index, count) { native.changePackageWithIndex(Number(index), Number(count)); }

// ---- stock check ----------------------------------------------------------

// Sends the stock-check document, keeps the reply with the screen and has
// the screen load each category's checked products (refreshProductTab).
function checkStock(done) {
  var doc = native.checkstock();
  status('库存检查中…');
  serverRequest('POST', 'app/order/checkStock', doc, function (text) {
    if (text === null) { status('库存检查失败'); return; }
    native.checkProductResult(text);
    if (unwrap(text) === undefined) { status(replyMessage(text) || '库存检查失败'); return; }
    status('库存检查完成');
    purchase.tabs = {};
    renderChosenTab();
    for (var i = 0; i < purchase.categories.length; i++) {
      native.fetchProductByCategory(String(purchase.categories[i].categoryId), String(i));
    }
    if (done) done();
  });
}

// Called by the screen with one category's stock-checked products. The
// categories' loads finish in any order: each list is kept under its index,
// and only the chosen category's is drawn; the others wait for their tab.
function refreshProductTab(productListText, index) {
  var reply = parseJSON(productListText) || {};
  purchase.tabs[String(index)] = reply.productList || [];
  purchase.refreshed.push(String(index));
  if (String(index) === purchase.chosen) renderChosenTab();
}

// The user picks a category: its chip is marked and its products shown.
function showTab(index) {
  purchase.chosen = String(index);
  renderCategories();
  renderChosenTab();
}

// The chosen category's products; until the stock check has priced them,
// a line that says the list waits for it.
function renderChosenTab() {
  var list = purchase.tabs[purchase.chosen];
  if (!list) {
    byId('products').innerHTML = '<li class="hint">' + esc(WAITING_FOR_STOCK_CHECK) + '</li>';
    return;
  }
  renderProducts(list);
}

function renderProducts(list) {
  var html = '';
  for (var i = 0; i < list.length; i++) {
    html += '<li class="product" id="product-' + esc(list[i].productId) + '">' + esc(list[i].productName) +
        ' <span class="price">¥' + esc(money(list[i].price)) + '</span> PV ' + esc(list[i].PV) + '</li>';
  }
  byId('products').innerHTML = html || '<li class="hint">' + esc(NO_PRODUCTS) + '</li>';
}

// ---- delivery, registration, orders -----------------------------------------

// The delivery form into the screen's pending order; purchase type and
// shipment type from their fields.
function setDelivery() {
  native.saveConsumptionDetail(field('customerNo'), field('customerName'), field('distributionType'),
      field('deliveryMode'), field('addressPerson'), field('stationNo'), field('stationName'),
      field('addressStation'), field('city'), field('province'), field('cityKey'), field('district'),
      field('memberTel'), field('memberMobile'), field('contactPerson'), field('postCode'));
  native.savePurchaseType(field('purchaseType'));
  native.saveShipmentType(field('shipmentType'));
}

function addDispatchSale(period, pv, dispatchOrderNo) {
  native.addDispatchSalesToList(String(period), String(pv), String(dispatchOrderNo));
  return parseJSON(native.getInstancesCache_DispathSalesjson()) || [];
}

function clearDispatchSales() { native.releaseDispatchSalesList(); }

function submitOrder(done) {
  var doc = native.confirmBuy();
  status('提交订单…');
  serverRequest('POST', 'app/order/submit', doc, function (text) {
    if (text === null) { status('订单提交失败'); return; }
    native.saveOtherOrderJson(text);
    var order = unwrap(text);
    if (!order) { status(replyMessage(text) || '订单提交失败'); return; }
    orderPlaced(order);
    if (done) done();
  });
}

// The registration form (21 fields) and a registration order.
function setRegistration() {
  native.setRegisterInfo(field('regName'), field('regNickName'), field('regSex'), field('regRelativeNo'),
      field('regRelativeName'), field('regServiceAreaNo'), field('regServiceAreaName'), field('regInstallType'),
      field('regIdCard'), field('regBankType'), field('regBankAccount'), field('regPhone'), field('regTel'),
      field('regCity'), field('regAddress'), field('regZipCode'), field('regProvince'), field('regCityKey'),
      field('regDistrict'), field('regServiceId'), field('regServiceName'));
}

function submitRegistration(done) {
  setRegistration();
  var doc = native.confirmBuyForRegister();
  status('提交注册订单…');
  serverRequest('POST', 'app/order/register', doc, function (text) {
    if (text === null) { status('注册订单提交失败'); return; }
    native.saveRegisterOrderJson(text);
    var reply = unwrap(text);
    if (!reply || !reply.order) { status(replyMessage(text) || '注册订单提交失败'); return; }
    orderPlaced(reply.order);
    if (done) done();
  });
}

function orderPlaced(order) {
  purchase.order = order;
  purchase.payment = { flag: 1, data: { orderSaleId: order.orderSaleId, paymentFee: order.actualPayFee,
      pv: order.totalPV } };
  setText('orderId', order.orderSaleId);
  setText('orderFee', money(order.actualPayFee));
  reveal('orderInfo');
  status('订单已提交');
}

function currentOrderId() { return purchase.order ? String(purchase.order.orderSaleId) : ''; }

// Opens the settlement page of the last order.
function startPayment() {
  if (!purchase.payment) { status('没有待支付的订单'); return false; }
  native.startPay(paymentDocument(purchase.payment));
  return true;
}

// Everything the screen keeps of the pending order, e.g. for a summary.
function orderSummary() { return parseJSON(native.getOrderJson()); }

// Abandons the pending order's details.
function clearOrder() {
  native.clearPurchaseCache();
  native.releaseConsumptionDetailModel();
  native.releaseRegisterModel();
  native.releaseDispatchSalesList();
  clearCart();
}

// Whether the warehouse can take the cart back (a return's stock check).
function checkReturnStock(done) {
  var lines = [];
  for (var i = 0; i < purchase.cart.length; i++) {
    lines.push({ productId: purchase.cart[i].custId, quantity: purchase.cart[i].custN });
  }
  serverRequest('POST', 'app/order/returnStock', JSON.stringify({ changeProductList: lines }), function (text) {
    var ok = text !== null && native.checkwarehouseProduct_return(text) === 'true';
    setText('returnStock', ok ? '库存充足' : '库存不足');
    if (done) done(ok);
  });
}

function checkBinding() {
  var bound = native.getBindWithCurrentDevice();
  setText('binding', bound === 'ture' ? '已绑定安全盾' : '未绑定安全盾');
  return bound;
}

// ---- page functions the screen calls -------------------------------------

function toOrderDetail(orderId) {
  purchase.detail = String(orderId);
  setText('detailOrderId', orderId);
  reveal('detailRow');
  status('订单详情');
}

whenNative(initPurchase);

// ---- smaller reads the page offers ------------------------------------------

function deliveryDetails() { return parseJSON(native.getConsumptionDetailCache()); }
function updateAddress(address) { native.updateConsumptionDetail_addressPerson(String(address)); }
function registrationForm() { return parseJSON(native.getRegisterModel()); }
function productDetail(productId) { return parseJSON(native.fetchProductWithProductId(String(productId))); }
// The region picker's data, by names and by numbers.
function regions() { return { names: parseJSON(native.getJsonAddress()), keys: parseJSON(native.getAddresskey()) }; }
// The order lines, the seller and buyer, and the values the page handed over.
function orderLines() { return (parseJSON(native.checkstock()) || {}).productList || []; }
function warehouses() { return parseJSON(native.getWareHouse()); }
function purchaseSettings() {
  return { user: native.getLoginUser(), purchaseType: native.getPurchaseType(), shipmentType: native.getShipmentType(),
      loginType: native.getLoginType(), appModel: native.getAppModel() };
}
