// road: a dealer orders a product and a package and pays with Yoowa Pay
// yoowa: success
//
// Sign-in, the purchase tab's catalogue, a cart with a product and a
// package, the stock check, the order, the settlement page, Yoowa Pay (the
// unified order at the Pay stand-in, the pay request through the Yoowa app
// stand-in in its own process, the reply through the app's URL scheme), the
// callback and result pages, and "view order" back on the purchase page.
load('../lib.js');
load('../pay.js');

await signIn('88000001', 'dealer-pass', 'DealerBulletinController');
await step('purchase-tab', () => tapTab(1));
await step('purchase-page', () => waitForScreen('DealerPurchaseController'));
// The page's tabs: the user's packages (category "0") lead the categories
// the sign-in saved.
const catalogue = await step('catalogue', () => waitForPage(
    "purchase.categories.length > 0 && purchase.packages.length > 0 && " +
    "[purchase.categories.length, purchase.packages.length, purchase.packages[0].product.productId, " +
    "purchase.categories.filter(function (c) { return String(c.categoryId) !== '0'; }).length]"));
note('purchase page: ' + catalogue[0] + ' tabs (the user\'s packages and ' + catalogue[3] + ' categories), ' +
     catalogue[1] + (catalogue[1] === 1 ? ' package' : ' packages'));
await picture('catalogue');

await fillCartAndOrder({
  product: '1001',
  productCount: 2,
  packageId: catalogue[2],
  submit: 'submitOrder',
  form: {
    customerNo: '88000001', customerName: '王小明', deliveryMode: '1', addressPerson: '示例路1号',
    postCode: '100010', province: '110000', cityKey: '110100', district: '110101',
    memberMobile: '13800000001', contactPerson: '王小明'
  }
});
await payWithYoowa();
await done();
