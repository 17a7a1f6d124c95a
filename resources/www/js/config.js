// Where the pages find the company's app server (base URL with the path
// prefix breno-mobile/). The address below is the configured one, the same
// as the app's Settings.plist "AppServerBaseURL". A host that serves the
// pages against another server (a test, a stand-in on another port) sets the
// global `appServerBase` before the page's scripts run.
var brenoxaConfig = {
  appServer: 'http://127.0.0.1:8080/breno-mobile/'
};
