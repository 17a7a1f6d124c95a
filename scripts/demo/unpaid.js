// The roads where Yoowa Pay ends without a payment (loaded with
// load('unpaid.js') after lib.js and pay.js): the settlement page of the
// placed order, the alert the app raises instead of the callback page, and
// the user closing the settlement again.

// Signs in as the dealer and places a one-product order (`count` of
// `product`), up to its settlement page.
async function dealerOrderToSettlement(product, count) {
  await signIn('88000001', 'dealer-pass', 'DealerBulletinController');
  await step('purchase-tab', () => tapTab(1));
  await step('purchase-page', () => waitForScreen('DealerPurchaseController'));
  await step('catalogue', () => waitForPage('purchase.categories.length > 0'));
  await picture('catalogue');
  await fillCartAndOrder({
    product: product,
    productCount: count,
    submit: 'submitOrder',
    form: { customerNo: '88000001', customerName: '王小明', deliveryMode: '1', addressPerson: '示例路1号',
      postCode: '100010', memberMobile: '13800000001', contactPerson: '王小明' }
  });
  await openSettlement();
}

// Pays with Yoowa and expects the alert `title`/`message` in place of a
// payment; the settlement page stays (no callback page is loaded).
async function payExpectingAlert(title, message) {
  const alert = await step('yoowa-pay', async () => {
    await tap('#payYoowa');
    return waitForAlert();
  });
  expect(alert.title === title && alert.message === message,
      'the alert says "' + alert.title + ': ' + alert.message + '"');
  note('alert: ' + alert.title + ': ' + alert.message);
  await picture();
  await step('alert-ok', () => tapAlert('OK'));
  const pay = payView();
  expect(pay && pay.url.indexOf('app/apppayment/settlementIndex') >= 0,
      'the payment view moved on to ' + (pay ? pay.url : 'nothing'));
}

// The user leaves the settlement page: the payment view goes, the tabs show.
async function closeSettlement() {
  await step('close-settlement', async () => {
    await tap('#close');
    await waitForNoPayView();
    expect(tabBarHidden() === false, 'the tab bar stays hidden');
    expectOwnPageOnTop();
    // Up from the pay button to the page's head, where the order shows.
    await scrollTo('h1');
  });
  note('settlement closed, order ' + order.id + ' left unpaid, tab bar back');
}
