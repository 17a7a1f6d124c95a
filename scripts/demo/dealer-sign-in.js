// The demo's driver: signs in as the stand-in's dealer, lets the login page
// load the catalogue, and shows the dealer's tabs. Run by scripts/run-demo
// through `brenoxa --drive`; BRENOXA_DEMO_SNAPSHOT names the PNG of the home
// screen it writes at the end.
//
// Progress lines: "step <name> <ms>" for each step (its own duration) and
// "figure <name> <ms>" for the cold-start figures (from process start).
var last = now();
async function step(name, fn) {
  const result = await fn();
  const t = now();
  print('step ' + name + ' ' + (t - last).toFixed(1));
  last = t;
  return result;
}

const loginLoaded = await step('login-page-loaded', () => waitForScreen('LoginViewController'));
print('figure login-page-loaded ' + loginLoaded.toFixed(1));

await step('fill-in', () => pageState(
    "(byId('userName').value = '88000001', byId('passWord').value = 'dealer-pass', true)"));
await step('sign-in', () => pageCall('signIn'));
// Read on the login page itself: right after this its `login` swaps the root.
const counts = await step('catalogue-loaded', () => waitForPage(
    "loginPage.step === 'done' && [byId('categoryCount').textContent, byId('productCount').textContent]"));
print('catalogue: ' + counts[0] + ' categories, ' + counts[1] + ' products');

const homeShown = await step('dealer-home-shown', () => waitForScreen('DealerBulletinController'));
print('figure dealer-home-shown ' + homeShown.toFixed(1));
const role = await step('home-page-ready', () => waitForPage("byId('role').textContent"));
print('home screen: ' + role + ' ' + (await pageState("byId('name').textContent")));

const snapshotPath = env('BRENOXA_DEMO_SNAPSHOT');
if (snapshotPath) {
  await step('snapshot', () => snapshot(snapshotPath));
  print('snapshot ' + snapshotPath);
}
