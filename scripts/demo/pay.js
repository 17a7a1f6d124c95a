// The purchase page's road from a cart to a paid order, shared by the road
// scripts (loaded with load('pay.js') after lib.js): the purchase page's
// buttons and fields, the settlement, callback and result pages of the app
// server, Yoowa Pay in between. The cart alone is filled by the page's
// functions (selectProduct, selectPackage): its lists offer no element to
// tap for it. The driver drags the page to each button and field before it
// touches it, as a person does; before the pictures of the order the road
// drags it back up to the page's head, where the order shows.
var order = { id: '', fee: '' };

// Fills the cart (a product, and a package when `opts.packageId`), runs the
// stock check, types the delivery (and registration) form from `opts.form`
// (field id -> value) and submits with the button `#<opts.submit>`.
async function fillCartAndOrder(opts) {
  let script = 'clearCart(); selectProduct(' + JSON.stringify(opts.product) + ', ' + opts.productCount + ');';
  if (opts.packageId) script += ' selectPackage(' + JSON.stringify(String(opts.packageId)) + ', 1);';
  const total = await step('cart', async () => {
    const lines = await pageState('(function () { ' + script + ' return renderCart(); })()');
    expect(lines === (opts.packageId ? 2 : 1), 'the cart shows ' + lines + ' lines');
    return pageState("byId('cartTotal').textContent");
  });
  note('cart: ' + (opts.packageId ? 'a product and a package' : 'a product') + ', total ¥' + total);
  await picture('cart');

  await step('stock-check', async () => {
    await tap('#checkStock');
    const status = await waitForPage("byId('status').textContent !== '库存检查中…' && byId('status').textContent");
    expect(status === '库存检查完成', 'stock check: ' + status);
    return waitForPage('purchase.refreshed.length >= purchase.categories.length');
  });

  // Typed field by field (a <select> takes its option); the submit button's
  // onclick hands the form to the screen (setDelivery) before it submits.
  await step('delivery-form', async () => {
    for (const id of Object.keys(opts.form)) await type('#' + id, opts.form[id]);
  });

  const placed = await step('order', async () => {
    await tap('#' + opts.submit);
    const status = await waitForPage("/^提交/.test(byId('status').textContent) ? '' : byId('status').textContent");
    expect(status === '订单已提交', 'order: ' + status);
    // Up from the buttons to the page's head, where the order shows.
    await scrollTo('h1');
    return pageState("[byId('orderId').textContent, byId('orderFee').textContent]");
  });
  order.id = placed[0];
  order.fee = placed[1];
  note('order ' + order.id + ', to pay ¥' + order.fee);
  await picture('order');
}

// Opens the settlement page of the placed order in the payment view.
async function openSettlement() {
  await step('settlement-page', async () => {
    await tap('#pay');
    expect(await pageState("byId('status').textContent") !== '没有待支付的订单', 'the page had no order to pay');
    await waitForPayView('app/apppayment/settlementIndex');
    const shown = await waitForPayState('typeof settlement !== "undefined" && settlement.orderId');
    expect(shown === order.id, 'the settlement page shows order ' + shown);
    expect(tabBarHidden() === true, 'the tab bar still shows over the settlement');
  });
  await picture();
}

// From the placed order to "view order": the settlement page, Yoowa Pay, the
// callback and result pages, and the purchase page showing the order.
async function payWithYoowa() {
  await openSettlement();
  // The unified order, the Yoowa app in its own process, its reply through
  // the URL scheme, and the callback page posted in the same view.
  const back = await step('yoowa-pay', async () => {
    await tap('#payYoowa');
    return waitForPayView('app/apppayment/ywCallBack|app/apppayment/paymentResult');
  });
  note('paid: the payment view went on to ' + back.replace(/^.*\/breno-mobile\//, '').replace(/\?.*$/, ''));
  const result = await step('result-page', async () => {
    await waitForPayView('app/apppayment/paymentResult');
    const shown = await waitForPayState('typeof result !== "undefined" && result');
    expect(shown.orderId === order.id && shown.status === '1', 'the result page shows ' + JSON.stringify(shown));
    return shown;
  });
  note('result page: ' + result.msg + ', order ' + result.orderId + ', ¥' + result.fee);
  await picture();
  await step('look-order', async () => {
    await tap('#lookOrder');
    await waitForNoPayView();
    const detail = await waitForPage('purchase.detail');
    expect(detail === order.id, 'the order page shows order ' + detail);
    expect(tabBarHidden() === false, 'the tab bar stays hidden');
    expectOwnPageOnTop();
    // Up from the pay button to the page's head, where the order shows.
    await scrollTo('h1');
    // Laid out in the page a finger reaches: the order is what shows.
    print('box detailOrderId ' + JSON.stringify(await boxOf('#detailOrderId')));
  });
  note('order page: order ' + order.id + ' shown, tab bar back');
}

// What a finger reaches at the screen's centre is the screen's own page (no
// payment view, nor any other, left over it).
function expectOwnPageOnTop() {
  const top = viewAt();
  expect(top && top.screenPage,
      'the screen\'s own page is not on top: a finger reaches ' + JSON.stringify(top));
}
