// road: a dealer binds this device by a scanned code, pays from the e-wallet, unbinds
// sim: --sntp 1 --bind-code 88000001
//
// Sign-in, then the authorisation SDK's road on the stand-ins: the account
// page's scan screen reads the printed "000" code that brenoxa-sim made for
// the dealer (the camera shows its picture) and the SDK binds the account
// to this device; the purchase page's e-wallet payment is authorised with
// the device's current one-time code, the password alert takes the e-wallet
// password and the page sends the payment; the account page unbinds again.
// The scan and the unbinding are the account page's buttons; the binding
// check and the e-wallet confirmation stay calls of the purchase page's
// functions (checkBinding, confirmEwallet): that page has no element for
// them.
load('../lib.js');

await signIn('88000001', 'dealer-pass', 'DealerBulletinController');

await step('account-tab', () => tapTab(3));
await step('account-page', () => waitForScreen('DealerMineController'));
await picture();
await step('camera', () => cameraSees(env('BRENOXA_DEVICE_DIR') + '/bind-code.png'));
await step('scan', () => tap('#scan'));
const bound = await step('bound', () => waitForAlert(60));
expect(bound.message === 'bind success', 'binding: ' + bound.message);
note('scanned code: ' + bound.message);
await picture('bound');
await step('bound-ok', () => tapAlert('OK'));

await step('purchase-tab', () => tapTab(1));
await step('purchase-page', () => waitForScreen('DealerPurchaseController'));
await picture();
const binding = await step('binding-check', () => pageCall('checkBinding'));
expect(binding === 'ture', 'binding check: ' + binding);
await step('confirm', () => pageCall('confirmEwallet', 3));
const prompt = await step('password-alert', () => waitForAlert());
expect(prompt.title === '请输入密码', 'after the authorisation: ' + prompt.title + ' ' + prompt.message);
await picture('password');
await step('password', () => typeAlert(0, '135790'));
await step('password-ok', () => tapAlert('确定'));
const paid = await step('paid', () => waitForPage(
    "byId('ewalletStatus').textContent !== '处理中…' && byId('ewalletStatus').textContent"));
expect(paid === '操作完成', 'e-wallet payment: ' + paid);
note('e-wallet payment: ' + paid);
await picture('paid');

await step('account-tab-again', () => tapTab(3));
await step('account-page-again', () => waitForScreen('DealerMineController'));
await step('unbind', () => tap('#unbind'));
const unbound = await step('unbound', () => waitForAlert());
expect(unbound.message === 'unbind success', 'unbinding: ' + unbound.message);
note('unbinding: ' + unbound.message);
await picture('unbound');
await step('unbound-ok', () => tapAlert('OK'));
await done();
