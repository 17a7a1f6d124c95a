// The roads where Yoowa Pay ends without a payment (loaded with
// load('unpaid.js') after lib.js and pay.js): the settlement page of the
// placed order, the alert the app raises instead of the callback page, and
// the user closing the settlement again.

// Opens the settlement page of the placed order in the payment view.
async function openSettlement() {
  await step('settlement-page', async () => {
    expect(await pageCall('startPayment') === true, 'the page had no order to pay');
    await waitForPayView('app/apppayment/settlementIndex');
    const shown = await waitForPayState('typeof settlement !== "undefined" && settlement.orderId');
    expect(shown === order.id, 'the settlement page shows order ' + shown);
    expect(tabBarHidden() === true, 'the tab bar still shows over the settlement');
  });
}

// Pays with Yoowa and expects the alert `title`/`message` in place of a
// payment; the settlement page stays (no callback page is loaded).
async function payExpectingAlert(title, message) {
  const alert = await step('yoowa-pay', async () => {
    await payCall('payWithYoowa');
    return waitForAlert();
  });
  expect(alert.title === title && alert.message === message,
      'the alert says "' + alert.title + ': ' + alert.message + '"');
  note('alert: ' + alert.title + ': ' + alert.message);
  await step('alert-ok', () => tapAlert('OK'));
  const pay = payView();
  expect(pay && pay.url.indexOf('app/apppayment/settlementIndex') >= 0,
      'the payment view moved on to ' + (pay ? pay.url : 'nothing'));
}

// The user leaves the settlement page: the payment view goes, the tabs show.
async function closeSettlement() {
  await step('close-settlement', async () => {
    await payCall('closeSettlement');
    await waitForNoPayView();
    expect(tabBarHidden() === false, 'the tab bar stays hidden');
  });
  note('settlement closed, order ' + order.id + ' left unpaid, tab bar back');
}
