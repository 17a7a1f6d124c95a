// Order change and return: the goods to return, the goods taken in
// exchange (put into the cart), the change order checked against the
// warehouse's stock, and its settlement.
var orderPage = {
  categories: [],
  cart: [],
  returned: null,    // the return selection as the screen keeps it
  exchange: null,    // the exchange selection
  outOfStock: [],    // items the warehouse cannot take back or give out
  sourceOrderId: '', // the order being changed
  detail: '',
  view: 'index'
};

function initOrder() {
  var reply = parseJSON(native.fetchCategory()) || {};
  orderPage.categories = reply.data || [];
  var html = '';
  for (var i = 0; i < orderPage.categories.length; i++) {
    html += '<li class="category">' + esc(orderPage.categories[i].categoryName) + '</li>';
  }
  byId('categories').innerHTML = html;
  var info = parseJSON(native.getLoginInfo()) || {};
  native.saveWareHouse(JSON.stringify({
    seller: { warehouseId: 'WH-HQ', userType: '0' },
    buyers: { warehouseId: String(info.userId || ''), userType: String(info.userType || '') }
  }));
}

function productDetail(productId) { return parseJSON(native.fetchProductWithProductId(String(productId))); }

// The products of a category to choose the exchange from (stock-checked
// prices when the last stock check had that category, else the stored ones).
function categoryProducts(categoryId) {
  var checked = (parseJSON(native.fetchProductByCategory(String(categoryId))) || {}).productList || [];
  var list = checked.length ? checked
      : (parseJSON(native.fetchProductByCategoryWithOutCheck(String(categoryId))) || {}).productList || [];
  var html = '';
  for (var i = 0; i < list.length; i++) {
    html += '<li class="product">' + esc(list[i].productName) + ' <span class="price">¥' + esc(money(list[i].price)) +
        '</span></li>';
  }
  byId('products').innerHTML = html;
  return list.length;
}

function renderSelection(id, selection) {
  var list = selection && selection.composeList ? selection.composeList : [];
  var html = '';
  for (var i = 0; i < list.length; i++) {
    var p = list[i].product || {};
    html += '<li class="item">' + esc(p.productName) + ' (' + esc(p.productId) + ')</li>';
  }
  byId(id).innerHTML = html;
  return list.length;
}

// The goods to return, by product id.
function chooseReturn(productIds) {
  var list = [];
  for (var i = 0; i < productIds.length; i++) list.push({ productId: String(productIds[i]) });
  orderPage.returned = parseJSON(native.selectReturnProduce(JSON.stringify(list)));
  return renderSelection('returned', orderPage.returned);
}

// The goods taken in exchange, by product id and count: they become the cart.
function chooseExchange(items) {
  var list = [];
  orderPage.cart = [];
  for (var i = 0; i < items.length; i++) {
    list.push({ productId: String(items[i].productId) });
    orderPage.cart.push({ custId: String(items[i].productId), custN: Number(items[i].count) || 1, custType: 1 });
  }
  native.selectReturnProduceList(JSON.stringify({ data: list }));
  native.fetchProductBySelected(JSON.stringify({ data: orderPage.cart }));
  orderPage.exchange = parseJSON(native.getEditProductListStr());
  return renderSelection('exchanged', orderPage.exchange);
}

function returnSelection() { return parseJSON(native.getReturnProductListStr()); }

// Sends the change order to the warehouse check.
function submitChange(done) {
  var doc = native.getSubmitChangeOrder();
  status('提交换货…');
  serverRequest('POST', 'app/order/returnStock', doc, function (text) {
    var items = unwrap(text);
    if (!items) { status(replyMessage(text) || '换货提交失败'); return; }
    orderPage.outOfStock = [];
    for (var i = 0; i < items.length; i++) {
      if (Number(items[i].oostockQuantity) > 0) orderPage.outOfStock.push(items[i].productId);
    }
    status(orderPage.outOfStock.length ? '库存不足：' + orderPage.outOfStock.join(',') : '换货已受理');
    if (done) done(orderPage.outOfStock.length === 0);
  });
}

function currentOrderId() { return orderPage.sourceOrderId; }

// Settles what the change costs on the settlement page.
function settleChange(orderSaleId, fee) {
  orderPage.sourceOrderId = String(orderSaleId);
  native.startPay(paymentDocument({ flag: 1, data: { orderSaleId: String(orderSaleId), paymentFee: Number(fee) } }));
}

// ---- page functions the screen calls -------------------------------------

function toOrderDetail(orderId) {
  orderPage.detail = String(orderId);
  orderPage.view = 'detail';
  setText('detailOrderId', orderId);
  reveal('detailRow');
}

function backToOrderIndex() {
  orderPage.view = 'index';
  orderPage.detail = '';
  setText('detailOrderId', '');
  byId('detailRow').setAttribute('hidden', '');
  status('订单列表');
}

whenNative(initOrder);
