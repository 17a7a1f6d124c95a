/*
 * Builds the surroundings of a store test and offers ways to look at the result from outside.
 * SetUp writes a bundle into a temporary directory, points the process at it through an
 * environment variable and registers the entity classes; TearDown undoes the stack, the variable
 * and the main bundle. The Product hooks give import tests visible traces, and captureErrors
 * collects reported errors. storedCount bypasses the layer under test and reads the store file
 * with its own coordinator, so it sees saved rows only.
 */
#include "tests/app/coredata/StoreRecordFixtures.h"

#include <cctype>
#include <cstdlib>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"

PF_FIELDS(TestItem)
PF_FIELDS(Category)
PF_FIELDS(Product)

std::optional<bool> Product::shouldImport(const pf::Value& data) {
  // The answer is definite for every record, never nullopt, unlike performShouldImportSelector.
  if (data.get("skip").boolValue()) return false;
  return true;
}

void Product::didImport(const pf::Value&) { ++didImportCalls; }

// False means the selector is not handled here and the name was left alone. True means the value
// has been set, so "Tea" is stored as "[Tea]".
bool Product::performImportSelector(const std::string& selector, const pf::Value& value) {
  if (selector != "importName:") return false;
  setValueForKey("name", "[" + value.stringValue() + "]");
  return true;
}

// Three answers are possible: nullopt for a selector it does not know, false for the category
// "blocked", true for any other category.
std::optional<bool> Product::performShouldImportSelector(const std::string& selector,
                                                         const pf::Value& relatedData) {
  if (selector != "shouldImportCategory:") return std::nullopt;
  return relatedData.get("categoryID").stringValue() != "blocked";
}

namespace store_test {

void StoreRecordTest::SetUp() {
  writeBundle("StoreApp");
  TestItem::registerEntityClass();
  Product::registerEntityClass();
  Category::registerEntityClass();
}

void StoreRecordTest::TearDown() {
  // Runs while home_ and resources_ still exist, as they are destroyed with the fixture after
  // TearDown.
  StoreRecord::cleanUp();
  ::unsetenv("BRENOXA_RESOURCES");
  pf::Bundle::resetMain();
}

void StoreRecordTest::writeBundle(const char* bundleName) {
  std::string info =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><dict>\n"
      "<key>CFBundleIdentifier</key><string>com.brenoxa.storetest</string>\n";
  // The name goes into the XML unescaped, so it must not contain characters such as & or <.
  if (bundleName) info += std::string("<key>CFBundleName</key><string>") + bundleName + "</string>\n";
  info += "</dict></plist>\n";
  pf::testing::writeFile(resources_.file("Info.plist"), info);
  pf::testing::writeFile(resources_.file("StoreTest.mom"),
                         pf::testing::readFile(testDataPath("StoreTest.mom")));
  ::setenv("BRENOXA_RESOURCES", resources_.path().c_str(), 1);
  // Comes last, so that the main bundle is looked up again with the files and the variable already
  // in place.
  pf::Bundle::resetMain();
}

std::shared_ptr<ErrorSink> StoreRecordTest::captureErrors() {
  auto sink = std::make_shared<ErrorSink>();
  StoreRecord::setErrorHandlerTarget(
      sink, [](const std::shared_ptr<pf::Object>& target, const pf::ErrorPtr& error) {
        // The static cast holds because the target is the very sink handed over beside this
        // handler.
        std::static_pointer_cast<ErrorSink>(target)->errors.push_back(error);
      });
  return sink;
}

bool StoreRecordTest::runMainUntil(const std::function<bool()>& done) {
  return pf::RunLoop::main().runUntil(done, 30.0);
}

std::string testDataPath(const std::string& name) {
  return std::string(BRENOXA_TEST_DATA_DIR) + "/" + name;
}

pf::ManagedObjectModelPtr testModel(const std::string& file) {
  pf::ErrorPtr error;
  auto model = pf::ManagedObjectModel::modelWithContentsOfFile(testDataPath(file), &error);
  // A failed load marks the test as failed but does not stop it, and the caller receives a null
  // model.
  EXPECT_TRUE(model) << (error ? error->description() : "");
  return model;
}

std::uint64_t storedCount(const std::string& storePath, const std::string& entity,
                          const std::string& format, std::vector<pf::Value> args) {
  auto coordinator = pf::PersistentStoreCoordinator::create(testModel());
  pf::ErrorPtr error;
  EXPECT_TRUE(coordinator->addPersistentStore(pf::kSQLiteStoreType, "", storePath, pf::Value(), &error))
      << (error ? error->description() : "");
  auto context = pf::ManagedObjectContext::create(pf::ConcurrencyType::PrivateQueue);
  context->setPersistentStoreCoordinator(coordinator);
  pf::FetchRequest request(entity);
  // Without a format all rows of the entity are counted and args is ignored.
  if (!format.empty()) request.setPredicate(pf::Predicate::withFormat(format, std::move(args)));
  std::uint64_t n = context->countForFetchRequest(request, &error);
  EXPECT_NE(n, pf::ManagedObjectContext::kNotFound) << (error ? error->description() : "");
  return n;
}

std::string storagePath(const std::string& file) {
  // The folder is fixed to the bundle name that SetUp writes, so the path does not follow a test
  // that calls writeBundle with another name.
  return pf::FileManager::joinPath(
      pf::FileManager::joinPath(pf::sandbox::applicationSupportDirectory(), "StoreApp"), file);
}

std::string documentsPath(const std::string& file) {
  return pf::FileManager::joinPath(pf::sandbox::documentsDirectory(), file);
}

std::string maskAddresses(const std::string& text) {
  std::string masked;
  for (std::size_t i = 0; i < text.size();) {
    // A hex digit must follow, so "0xyz" stays as it is, while "at 0x1f!" becomes "at 0x#!". The
    // cast matters because isxdigit is undefined for negative char values.
    if (text.compare(i, 2, "0x") == 0 && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      masked += "0x#";
      i += 2;
      while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) ++i;
    } else {
      masked += text[i++];
    }
  }
  return masked;
}

}  // namespace store_test
