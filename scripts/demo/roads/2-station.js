// road: a service station places a registration order and pays with Yoowa Pay
// yoowa: success
//
// Sign-in as the stand-in's station, the purchase tab, a cart, the stock
// check, the new member's registration form and the registration order,
// then the same Yoowa Pay road as a dealer's order.
load('../lib.js');
load('../pay.js');

await signIn('ST0001', 'station-pass', 'StationBulletinController');
await step('purchase-tab', () => tapTab(1));
await step('purchase-page', () => waitForScreen('StationPurchaseController'));
// The page's tabs: the user's packages (category "0") lead the categories
// the sign-in saved.
const catalogue = await step('catalogue', () => waitForPage(
    "purchase.categories.length > 0 && [purchase.categories.length, " +
    "purchase.categories.filter(function (c) { return String(c.categoryId) !== '0'; }).length]"));
note('purchase page: ' + catalogue[0] + ' tabs (the user\'s packages and ' + catalogue[1] + ' categories)');
await picture('catalogue');

await fillCartAndOrder({
  product: '1003',
  productCount: 1,
  submit: 'submitRegistration',
  form: {
    purchaseType: '3', deliveryMode: '1', addressPerson: '示例街2号', postCode: '100032',
    province: '110000', cityKey: '110100', district: '110102', memberMobile: '13900000002',
    contactPerson: '赵站长',
    regName: '张三', regIdCard: '110101199001011234', regPhone: '13800000000', regSex: '1',
    regAddress: '示例路3号', regZipCode: '100010', regProvince: '110000', regCityKey: '110100',
    regDistrict: '110101'
  }
});
await payWithYoowa();
await done();
