/*
 * Builds a temporary bundle and a store stack around a test, and gives tests helpers to write
 * pages, run scripts in them and fill the store. SetUp must finish before the helpers are used,
 * since writePage needs the folder it creates and storeCatalogue the stack it sets up.
 */
#include "tests/app/screens/ScreensFixture.h"

#include <cstdlib>
#include <filesystem>

#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/coredata/StoreRecord.h"
#include "app/model/CategoryM.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/ProductM.h"
#include "app/model/RegisterModels.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSONSerialization.h"

using namespace app;

namespace screens_test {

void ScreensTest::SetUp() {
  namespace fs = std::filesystem;
  fs::create_directories(bundle_.file("HTML/html"));
  fs::copy(BRENOXA_SOURCE_DIR "/resources/brenoxa.momd", bundle_.file("brenoxa.momd"),
           fs::copy_options::recursive);
  fs::copy_file(BRENOXA_SOURCE_DIR "/resources/Info.plist", bundle_.file("Info.plist"));
  ::setenv("BRENOXA_RESOURCES", bundle_.path().c_str(), 1);
  // Reset after the variable is set, so that a main bundle from before does not stay in use;
  // TearDown resets again after unsetting it.
  pf::Bundle::resetMain();
  registerModels();
  StoreRecord::setupCoreDataStackWithStoreNamed(Wrapper::kStoreFileName);
}

void ScreensTest::TearDown() {
  // Let queued page calls and callbacks run before the stack goes.
  pf::RunLoop::main().runUntil([] { return false; }, 0.05);
  // The stack goes while the bundle it was set up with is still the main one.
  StoreRecord::cleanUp();
  ::unsetenv("BRENOXA_RESOURCES");
  pf::Bundle::resetMain();
}

std::string ScreensTest::writePage(const std::string& name, const std::string& html) {
  const std::string path = bundle_.file("HTML/html/" + name);
  pf::testing::writeFile(path, html);
  return path;
}

std::string ScreensTest::eval(const app::BaseVController& screen, const std::string& script) {
  auto webView = screen.webOne();
  EXPECT_TRUE(webView);
  if (!webView) return "";
  // Shared with the callback, which may still run after a timed-out wait has returned from here.
  auto result = std::make_shared<std::optional<std::string>>();
  webView->stringByEvaluatingJavaScriptFromString(script, [result](std::string text) { *result = text; });
  EXPECT_TRUE(until([&] { return result->has_value(); })) << script;
  return result->value_or("");
}

void ScreensTest::storeCatalogue() {
  CategoryM::replaceAllDataInDB(
      json(R"([{"categoryId":"C1","categoryName":"Tea"},{"categoryId":"C2","categoryName":"Rice"}])"));
  auto context = Wrapper::createLocalContext();
  pf::Value products = json(R"([
    {"productId":"101","categoryId":"C1","productName":"Green","productType":1,"price":3,"PV":1},
    {"productId":"102","categoryId":"C1","productName":"Black","productType":1,"price":3,"PV":1},
    {"productId":"201","categoryId":"C2","productName":"Long","productType":1,"price":3,"PV":1}
  ])");
  for (std::size_t i = 0; i < products.count(); ++i) {
    auto product = ProductM::createInContext(context);
    // A failure here leaves this function before the save, but the calling test goes on.
    ASSERT_TRUE(product);
    product->initWithAttributes(products.at(i));
  }
  // One save after the loop stores the three products together.
  NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
}

pf::Value json(const std::string& text) {
  // Malformed text is recorded as a test failure, and the caller still gets the value that read
  // returned.
  pf::ErrorPtr error;
  pf::Value v = pf::JSONSerialization::read(text, &error);
  EXPECT_FALSE(error) << text;
  return v;
}

}  // namespace screens_test
