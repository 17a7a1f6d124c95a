// road: a dealer cancels the payment in the Yoowa app: an alert, no callback
// yoowa: cancel
//
// Sign-in, a one-product order and its settlement page as a dealer's order;
// then Yoowa Pay, whose app answers the pay request with -2 (the user
// cancelled). The app says so in an alert and posts nothing to the callback;
// the user closes the settlement and is back on the purchase tab.
load('../lib.js');
load('../pay.js');
load('../unpaid.js');

await dealerOrderToSettlement('1002', 3);
await payExpectingAlert('支付结果', '支付已取消！');
await closeSettlement();
await done();
