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

await signIn('88000001', 'dealer-pass', 'DealerBulletinController');
await step('purchase-tab', () => tapTab(1));
await step('purchase-page', () => waitForScreen('DealerPurchaseController'));
await step('catalogue', () => waitForPage('purchase.categories.length > 0'));
await fillCartAndOrder({
  product: '1004',
  productCount: 1,
  submit: 'submitOrder',
  form: { customerNo: '88000001', customerName: '王小明', deliveryMode: '1', addressPerson: '示例路1号',
    postCode: '100010', memberMobile: '13800000001', contactPerson: '王小明' }
});
await openSettlement();
await payExpectingAlert('提示信息', '服务器返回签名验证错误！！！');
await closeSettlement();
await done();
