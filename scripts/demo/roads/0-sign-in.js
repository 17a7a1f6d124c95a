// road: a dealer signs in, the login page loads the catalogue, the dealer's tabs show; the app goes to the background
// runs: 5
// sim: --analytics-reply {"cfg":{"1":{"c":{"rs":1},"v":1,"m":""}}}
//
// Each run starts cold (a fresh home); run-demo prints the median of the
// cold-start figures over the runs, and the runs after the first end with
// them. The user is the app-server stand-in's
// dealer. Going to the background sends the app's statistics to the
// analytics stand-in, whose reply switches their reporting to sending at once.
// The crash reporter sends its cold-start launch record to the crash
// collection stand-in two seconds after its install; the road waits for it.
load('../lib.js');

await signIn('88000001', 'dealer-pass', 'DealerBulletinController');
// The runs after the first are there for the cold-start figures alone.
if (env('BRENOXA_ROAD_RUN') > 1) return;
await crashUploadsSent();
await step('background', () => enterBackground());
await done();
