// Helpers shared by the demo's road scripts (loaded with load('lib.js')).
//
// Output lines, read by scripts/run-demo:
//   step <name> <ms>        a step done, with its own duration (from its
//                           start: not what ran between it and the step
//                           before, such as a picture)
//   figure <name> <ms>      a figure (from process start, or as its name says)
//   note <text>             something worth showing under the step
//   failed <name> <ms>      the step that failed, then:
//   state <text>            what the user saw when it failed
//   box <id> <json>         where an element the road checked lies on the
//                           screen (window points), for the pictures' tests
// (the driver adds "snapshot <path>" for every picture written).
//
// Pictures of the screen are taken at fixed points of a road (picture(),
// the road's end, a failed step), so a road takes the same ones every run.
var currentStep = '';

async function step(name, fn) {
  currentStep = name;
  const started = now();
  let result;
  try {
    result = await fn();
  } catch (e) {
    print('failed ' + name + ' ' + (now() - started).toFixed(1));
    await attempt(() => picture('failed', 3));
    await reportState();
    throw e;
  }
  print('step ' + name + ' ' + (now() - started).toFixed(1));
  return result;
}

function note(text) { print('note ' + text); }

// The road's end: the picture of the last screen.
async function done() { await picture(); }

// Fails the step with `message` unless `condition` holds.
function expect(condition, message) {
  if (!condition) throw new Error(message);
}

// Tries `fn` with a short time-out; its error as text instead of a throw.
async function attempt(fn) {
  try {
    return await fn();
  } catch (e) {
    return '(' + String(e) + ')';
  }
}

// The screen, the page's title and status line, the payment view and an
// alert: what a person would want to know about a failure.
async function reportState() {
  const parts = ['screen ' + (screen() || '(none)')];
  parts.push('page "' + await attempt(() => pageState(
      "(document.querySelector('h1') ? document.querySelector('h1').textContent : '') + ' | ' + " +
      "(byId('status') ? byId('status').textContent : '')", 3)) + '"');
  const top = viewAt();
  if (top) parts.push('a finger reaches ' + (top.page ? 'the page ' + top.page : top.view));
  const pay = payView();
  if (pay) {
    parts.push('payment view ' + pay.url + (pay.loading ? ' (loading)' : ''));
    parts.push('payment page "' + await attempt(() => payState(
        "document.body.textContent.replace(/\\s+/g, ' ').slice(0, 160)", 3)) + '"');
  }
  const hidden = tabBarHidden();
  if (hidden !== null) parts.push(hidden ? 'tab bar hidden' : 'tab bar shown');
  const alert = await attempt(() => waitForAlert(0.05));
  if (alert && alert.title !== undefined) parts.push('alert "' + alert.title + ': ' + alert.message + '"');
  print('state ' + parts.join('; '));
}

// Whether the crash reporter has sent its cold-start launch record and every
// crash record it keeps, with no upload under way: its state then, else
// false. A user change made while the cold-start upload was under way stays
// in its store for the next start (the reporter starts one upload at a
// time), so it is not waited for.
function crashReporterIdle() {
  const s = crashReporter();
  return s.installed && !s.uploading && !s.crashStored && s.launches.indexOf(1) < 0 && s;
}

// Waits until the crash reporter's uploads are done (crashReporterIdle).
async function crashUploadsSent() {
  const s = await step('crash-uploads-sent', () => waitUntil('crashReporterIdle()'));
  if (s.launches.length) note('launch records left for the next start: ' + s.launches.length);
}

// Sign-in as `user` on the login page, typing into its fields and tapping
// its button; resolves when the home screen `home` shows its page. Prints
// the cold-start figures. With `remember`, the page's "记住密码" box is
// ticked too: the app keeps the name and the password for the next start.
async function signIn(user, password, home, remember) {
  const loginLoaded = await step('login-page-loaded', () => waitForScreen('LoginViewController'));
  print('figure login-page-loaded ' + loginLoaded.toFixed(1));
  // Its picture written: the page laid out and painted.
  await step('login-page-painted', () => picture());
  print('figure login-page-painted ' + now().toFixed(1));
  await step('fill-in', async () => {
    await type('#userName', user);
    await type('#passWord', password);
    if (remember) await tapText('记住密码');
  });
  const tapped = now();
  // The page's own "登录" button: its onclick starts the page's sign-in.
  await step('sign-in', () => tapText('登录'));
  // Read on the login page itself: right after this its `login` swaps the
  // root, so on a busy machine the home screen may already show; then the
  // counts are gone with the login page and the step only notes the load.
  const counts = await step('catalogue-loaded', () => waitForPage(
      "typeof loginPage === 'undefined' ? [] : loginPage.step === 'done' && " +
      "[byId('categoryCount').textContent, byId('productCount').textContent]"));
  note(counts.length ? 'catalogue saved at sign-in: ' + counts[0] + ' categories, ' + counts[1] + ' products'
                     : 'catalogue saved at sign-in; the home screen showed before its counts were read');
  const homeShown = await step('home-shown', () => waitForScreen(home));
  print('figure home-shown ' + homeShown.toFixed(1));
  print('figure home-shown-after-tap ' + (homeShown - tapped).toFixed(1));
  const role = await step('home-page-ready', () => waitForPage("byId('role').textContent"));
  note('home screen: ' + role + ' ' + (await pageState("byId('name').textContent")));
  await picture();
}
