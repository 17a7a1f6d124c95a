// The e-wallet road of a page: the screen confirms the operation with the
// device-bound account (native.confirmtwice), asks for the e-wallet password
// and hands it to one of the result functions below, which send the
// operation to the server. The password is never logged or kept.
var ewallet = { results: [] };

function confirmEwallet(tag) { native.confirmtwice(Number(tag)); }

function ewalletOperation(operation, password) {
  ewallet.results.push(operation);
  setText('ewalletStatus', '处理中…');
  var body = { operation: operation, password: String(password === undefined ? '' : password) };
  if (typeof currentOrderId === 'function' && currentOrderId()) body.orderSaleId = currentOrderId();
  serverRequest('POST', 'app/ewallet/operate', JSON.stringify(body), function (text) {
    var data = unwrap(text);
    setText('ewalletStatus', data ? '操作完成' : (replyMessage(text) || '操作失败'));
  });
}

function withrechargeByResult(password) { ewalletOperation('recharge', password); }
function netmoney_redrawByResult(password) { ewalletOperation('netmoneyWithdraw', password); }
function discount_withdrawByResult(password) { ewalletOperation('discountWithdraw', password); }
function purchase_ewallet_online_purchase(password) { ewalletOperation('onlinePurchase', password); }
function purchase_ewallet_offline_purchase(password) { ewalletOperation('offlinePurchase', password); }
function purchase_ewallet_online(password) { ewalletOperation('online', password); }
function purchase_ewallet_offline(password) { ewalletOperation('offline', password); }
function discount_transfer(password) { ewalletOperation('discountTransfer', password); }
