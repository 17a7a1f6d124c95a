// Personal account (station and dealer pages): profile, own packages
// (meals) and their editing, the station's inventory, e-wallet recharge,
// the authorisation-code scan and the device unbinding.
var mine = {
  url: '',
  meals: [],
  meal: null,        // the package being edited, as the screen answers it
  inventory: [],
  detail: ''
};

function initMine() {
  mine.url = native.getURL ? native.getURL() : '';
  setText('page', mine.url);
  if (Number(native.getLoginType()) === 1) {
    var station = parseJSON(native.getStationInfo()) || {};
    setText('name', station.stockistName || '');
  } else {
    var member = parseJSON(native.getUserInfo('')) || {};
    setText('name', member.name || '');
    setText('nickName', member.nickName || '');
  }
  loadMeals();
}

function loadMeals(done) {
  serverRequest('GET', 'app/catalogue/packages', null, function (text) {
    if (text === null) { status('套餐获取失败'); return; }
    var saved = parseJSON(native.saveAndLoadProductTemplate(text)) || {};
    mine.meals = saved.composeList || [];
    var html = '';
    for (var i = 0; i < mine.meals.length; i++) {
      var p = mine.meals[i].product || {};
      html += '<li class="meal">' + esc(p.productName) + ' (' + esc(p.productId) + ')</li>';
    }
    byId('meals').innerHTML = html;
    if (done) done();
  });
}

// ---- editing one package ------------------------------------------------

function renderMeal(meal) {
  mine.meal = meal;
  var list = meal && meal.composeList ? meal.composeList : [];
  var html = '';
  for (var i = 0; i < list.length; i++) {
    var p = list[i].product || {};
    html += '<li class="component">' + esc(p.productName) + ' × ' + esc(list[i].total_count) + '</li>';
  }
  byId('meal').innerHTML = html;
  return list.length;
}

function chooseMeal(mealId) {
  native.setMealId(String(mealId));
  return renderMeal(parseJSON(native.getMeal()));
}

function mealId() { return native.getMealId(); }

function entries(items) {
  var list = [];
  for (var i = 0; i < items.length; i++) {
    list.push({ custId: String(items[i].productId), custN: String(items[i].count) });
  }
  return JSON.stringify({ data: list });
}

// Adds products ([{productId, count}]) to the package being edited.
function addToMeal(items) {
  native.editMeal(entries(items));
  return renderMeal(parseJSON(native.addProductToMeal()));
}

function changeMealCount(productId, count) {
  native.editMealDict_num(entries([{ productId: productId, count: count }]));
  return renderMeal(parseJSON(native.addProductToMeal()));
}

function removeFromMeal(productId) {
  native.deleteProductFromCache(String(productId));
  return renderMeal(parseJSON(native.addProductToMeal()));
}

// Replaces the package's components by these.
function setMealComponents(items) {
  native.saveMeal(entries(items));
  return renderMeal(parseJSON(native.addProductToMeal()));
}

function discardMeal() {
  native.deleteMeal();
  return renderMeal(parseJSON(native.addProductToMeal()));
}

function mealModel() { return parseJSON(native.getMealModel()); }

// Stores the edited package under its id (MealId).
function storeMeal(name, fee, pv) {
  var list = mine.meal && mine.meal.composeList ? mine.meal.composeList : [];
  var products = [];
  for (var i = 0; i < list.length; i++) {
    products.push({ productId: (list[i].product || {}).productId, count: list[i].total_count });
  }
  native.saveMealDB(JSON.stringify({ productList: products, packageFee: String(fee), packagePV: String(pv),
      packageName: String(name) }));
}

// ---- profile, inventory, recharge, devices ---------------------------------

function updateProfile() {
  native.updateUserInfo(field('profileNickName'), field('profileMobile'));
  native.updateStationInfo(field('profileNickName'));
  status('资料已保存');
}

function productDetail(productId) { return parseJSON(native.fetchProductWithProductId(String(productId))); }

// The station's stock, from the server, priced from the local catalogue.
function loadInventory(done) {
  if (typeof native.getInventory !== 'function') return false;
  serverRequest('GET', 'app/station/inventory', null, function (text) {
    var items = unwrap(text);
    if (!items) { status(replyMessage(text) || '库存获取失败'); return; }
    mine.inventory = (parseJSON(native.getInventory(JSON.stringify(items))) || {}).data || [];
    var html = '';
    for (var i = 0; i < mine.inventory.length; i++) {
      var row = mine.inventory[i];
      html += '<li class="stock">' + esc((row.product || {}).productName) + ' 可用 ' + esc(row.availableCount) +
          ' 在途 ' + esc(row.onthewayCount) + ' 预留 ' + esc(row.reservedCount) + '</li>';
    }
    byId('inventory').innerHTML = html;
    if (done) done();
  });
  return true;
}

// Opens the settlement page of an e-wallet recharge.
function recharge(amount) {
  var value = Number(amount);
  if (!(value > 0)) { status('请输入充值金额'); return false; }
  native.startPay(paymentDocument({ transactionAmount: value.toFixed(2) }));
  return true;
}

function scanAuthorisationCode() { native.invokeScan(); }
function unbindDevice() { native.unband(); }
function logout() { native.showLogin(); }

// ---- page functions the screen calls -------------------------------------

function toOrderDetail(orderId) {
  mine.detail = String(orderId);
  setText('detailOrderId', orderId);
  reveal('detailRow');
}

whenNative(initMine);
