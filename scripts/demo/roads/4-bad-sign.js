// road: the Pay API signs its reply wrongly: a failure alert, no pay request
// yoowa: success
// sim: --yoowa-pay-fault bad-sign
//
// Sign-in, a one-product order and its settlement page as a dealer's order;
// then Yoowa Pay, whose unified-order reply carries a signature that does
// not match it. The app refuses the reply, says so in an alert and opens no
// pay request in the Yoowa app; the user closes the settlement.
load('../lib.js');
load('../pay.js');
load('../unpaid.js');

await dealerOrderToSettlement('1004', 1);
await payExpectingAlert('提示信息', '服务器返回签名验证错误！！！');
await closeSettlement();
await done();
