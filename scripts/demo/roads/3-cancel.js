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

await signIn('88000001', 'dealer-pass', 'DealerBulletinController');
await step('purchase-tab', () => tapTab(1));
await step('purchase-page', () => waitForScreen('DealerPurchaseController'));
await step('catalogue', () => waitForPage('purchase.categories.length > 0'));
await fillCartAndOrder({
  product: '1002',
  productCount: 3,
  submit: 'submitOrder',
  form: { customerNo: '88000001', customerName: '王小明', deliveryMode: '1', addressPerson: '示例路1号',
    postCode: '100010', memberMobile: '13800000001', contactPerson: '王小明' }
});
await openSettlement();
await payExpectingAlert('支付结果', '支付已取消！');
await closeSettlement();
await done();
