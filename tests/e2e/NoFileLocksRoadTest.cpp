// The app on a home whose file system keeps no locks (every flock() and every
// fcntl() record lock answers ENOLCK, as on NFS without a lock manager), as
// a user meets it: sign in
// with the password remembered, order, pay with Yoowa Pay, end the app; at
// the next start the login page gets the name and the password back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/e2e/RoadRun.h"
#include "tests/support/TestSupport.h"

namespace e2e {
namespace {

// How often `part` occurs in `text`.
int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string writtenScript(const pf::testing::TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.file(name);
  std::ofstream(path) << body;
  return path;
}

TEST(NoFileLocksRoad, SignedInWithThePasswordRememberedPaidAndAtTheRestartTheLoginPageHasBoth) {
  pf::testing::TempDir dir;
  const std::string demo = std::string(BRENOXA_SOURCE_DIR) + "/scripts/demo/";
  RoadOptions options;
  options.script = writtenScript(dir, "order.js",
                          "// yoowa: success\n"
                          "load('" + demo + "lib.js');\n"
                          "load('" + demo + "pay.js');\n"
                          "await signIn('88000001', 'dealer-pass', 'DealerBulletinController', true);\n"
                          "await step('purchase-tab', () => tapTab(1));\n"
                          "await step('purchase-page', () => waitForScreen('DealerPurchaseController'));\n"
                          "const catalogue = await step('catalogue', () => waitForPage(\n"
                          "    \"purchase.categories.length > 0 && purchase.packages.length > 0 && \" +\n"
                          "    \"[purchase.categories.length, purchase.packages.length, \" +\n"
                          "    \"purchase.packages[0].product.productId]\"));\n"
                          "await fillCartAndOrder({\n"
                          "  product: '1001', productCount: 2, packageId: catalogue[2], submit: 'submitOrder',\n"
                          "  form: {customerNo: '88000001', customerName: '王小明', deliveryMode: '1',\n"
                          "         addressPerson: '示例路1号', postCode: '100010', province: '110000',\n"
                          "         cityKey: '110100', district: '110101', memberMobile: '13800000001',\n"
                          "         contactPerson: '王小明'}\n"
                          "});\n"
                          "await payWithYoowa();\n"
                          "await done();\n");
  options.thenScript = writtenScript(dir, "again.js",
                              "load('" + demo + "lib.js');\n"
                              "await step('login-page', () => waitForScreen('LoginViewController'));\n"
                              "const kept = await step('remembered', () => pageState(\n"
                              "    \"[byId('userName').value, byId('passWord').value]\"));\n"
                              "expect(kept[0] === '88000001' && kept[1] === 'dealer-pass',\n"
                              "       'the login page got back ' + JSON.stringify(kept));\n"
                              "note('the login page got back the name and the password');\n"
                              "await done();\n");
  // Loaded ahead of the AddressSanitizer runtime that the programs of a
  // sanitizer build load, which would refuse to start behind it: the shim
  // defines flock() and fcntl() alone, which that runtime leaves to the C
  // library.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.environment = {
      {"LD_PRELOAD", BRENOXA_NO_FILE_LOCKS_LIB},
      {"ASAN_OPTIONS", std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"}};
  const RoadRun run = runRoad(options);
  ASSERT_TRUE(run.started) << run.report();
  ASSERT_EQ(0, run.firstStatus) << run.report();
  ASSERT_EQ(0, run.status) << run.report();

  // The pay request went out through the Yoowa app, and its reply came back
  // through the app's URL scheme (the road ends on the paid order's pages).
  EXPECT_EQ(run.requests("yoowa-pay", "POST").size(), 1u);
  EXPECT_FALSE(run.requests("yoowa-app", "OPEN").empty());
  // Each run said once that the home has no locks, and nothing failed to be
  // kept for want of them.
  for (const std::string& err : {run.firstErr, run.err}) {
    EXPECT_EQ(occurrences(err, "file locks are not available"), 1) << err;
    EXPECT_EQ(occurrences(err, "No locks available"), 1) << err;
    EXPECT_EQ(occurrences(err, "invalid URL scheme"), 0) << err;
    EXPECT_EQ(occurrences(err, "missing field"), 0) << err;
    EXPECT_EQ(occurrences(err, "not remembered"), 0) << err;
    EXPECT_EQ(occurrences(err, "database is locked"), 0) << err;
  }
}

}  // namespace
}  // namespace e2e
