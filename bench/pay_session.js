// A long session on the purchase tab, as a dealer keeps the app open all
// day: sign in once, then round after round of cart, stock check and order,
// each paid with Yoowa Pay up to "view order" (BRENOXA_BENCH_PAY=1) or left
// unpaid (0). After each round a line
//   round <n> <resident KiB> <round ms>
// run by bench/pay-session, which starts the stand-ins and sums the lines up.
load('../scripts/demo/lib.js');
load('../scripts/demo/pay.js');

const rounds = Number(env('BRENOXA_BENCH_ROUNDS') || '100');
const paid = env('BRENOXA_BENCH_PAY') !== '0';

await signIn('88000001', 'dealer-pass', 'DealerBulletinController');
await step('purchase-tab', () => tapTab(1));
await step('purchase-page', () => waitForScreen('DealerPurchaseController'));
await step('catalogue', () => waitForPage('purchase.categories.length > 0'));

for (let n = 1; n <= rounds; n++) {
  const started = now();
  await fillCartAndOrder({
    product: '1001',
    productCount: 1 + (n % 3),
    submit: 'submitOrder',
    form: { customerNo: '88000001', customerName: '王小明', deliveryMode: '1', addressPerson: '示例路1号',
      postCode: '100010', memberMobile: '13800000001', contactPerson: '王小明' }
  });
  if (paid) await payWithYoowa();
  print('round ' + n + ' ' + residentMemory() + ' ' + (now() - started).toFixed(1));
}
