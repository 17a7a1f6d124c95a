// road: a dealer signs in and the app crashes (SIGSEGV); started again on the same home, it sends the crash to the collection stand-in
// restart: crash
//
// The first run signs in, waits until the crash reporter has sent its
// cold-start launch record and crashes through the reporter's own test
// operation (SIGSEGV on the main thread): the reporter's signal handler
// keeps the crash as the process dies. The second run (BRENOXA_ROAD_RESTART
// set) starts on what the first left: the reporter completes the kept crash
// at its install and sends it to the crash collection stand-in, whose
// decoding run-demo shows (the signal, the crashing thread's first frames,
// the scene tag of the screen that was showing).
load('../lib.js');

if (env('BRENOXA_ROAD_RESTART') !== '1') {
  await signIn('88000001', 'dealer-pass', 'DealerBulletinController');
  await crashUploadsSent();
  note('the app crashes now: SIGSEGV on the main thread');
  testSignalError();
} else {
  await step('started-again', () => waitForScreen('LoginViewController'));
  await crashUploadsSent();
  await done();
}
