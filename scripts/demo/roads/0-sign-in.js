// road: a dealer signs in, the login page loads the catalogue, the dealer's tabs show
// runs: 5
//
// Each run starts cold (a fresh home); run-demo prints the median of the
// cold-start figures over the runs. The user is the app-server stand-in's
// dealer.
load('../lib.js');

await signIn('88000001', 'dealer-pass', 'DealerBulletinController');
await done();
