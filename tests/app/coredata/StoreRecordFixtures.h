// Fixtures of the store-layer tests: an app home and a bundle of their own
// (Info.plist with a bundle name, the test model), the test entity classes,
// and a look into the store file through a coordinator of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/coredata/CoreData+StoreRecord.h"
#include "platform/runtime/Runtime.h"
#include "tests/support/TestSupport.h"

using namespace app;

class TestItem : public StoreEntity<TestItem> {
  PF_CLASS(TestItem, StoreEntity<TestItem>)
};

class Category : public StoreEntity<Category> {
  PF_CLASS(Category, StoreEntity<Category>)
};

// A product class with import hooks: data with "skip" true is refused, the
// name is taken over (wrapped in brackets), and categories whose id is
// "blocked" are not imported.
class Product : public StoreEntity<Product>, public NSManagedObject::DataImportHooks {
  PF_CLASS(Product, StoreEntity<Product>)
 public:
  std::optional<bool> shouldImport(const pf::Value& data) override;
  void didImport(const pf::Value& data) override;
  bool performImportSelector(const std::string& selector, const pf::Value& value) override;
  std::optional<bool> performShouldImportSelector(const std::string& selector,
                                                  const pf::Value& relatedData) override;
  int didImportCalls = 0;
};

namespace store_test {

// The error handler of the tests: keeps what it was given.
class ErrorSink : public pf::Object {
 public:
  std::vector<pf::ErrorPtr> errors;
};

class StoreRecordTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The bundle's Info.plist with that bundle name (none when null) and the
  // test model.
  void writeBundle(const char* bundleName);
  // Routes the layer's errors into `errors`.
  std::shared_ptr<ErrorSink> captureErrors();
  // Pumps the main loop until `done` or five seconds have passed.
  static bool runMainUntil(const std::function<bool()>& done);

  pf::testing::ScopedHome home_;
  pf::testing::TempDir resources_;
};

std::string testDataPath(const std::string& name);
// The model of the test bundle, read directly.
pf::ManagedObjectModelPtr testModel(const std::string& file = "StoreTest.mom");
// How many rows of the entity (matching the format, when given) the store file
// holds, read through a new coordinator and context of its own.
std::uint64_t storedCount(const std::string& storePath, const std::string& entity,
                          const std::string& format = "", std::vector<pf::Value> args = {});
// Application Support/<bundle name>/<file>.
std::string storagePath(const std::string& file);
std::string documentsPath(const std::string& file);
// The text with every address ("0x" and hex digits) written as "0x#".
std::string maskAddresses(const std::string& text);

}  // namespace store_test
