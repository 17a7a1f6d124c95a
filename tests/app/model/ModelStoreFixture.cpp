/*
 * Builds and tears down the surroundings of the store tests. Resource variable, main bundle, model
 * classes and store stack are set up in that order, and the stack goes first on the way out. The
 * two free helpers report errors as test failures but still return a value.
 */
#include "tests/app/model/ModelStoreFixture.h"

#include <cstdlib>

#include "app/coredata/StoreRecord.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/RegisterModels.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSONSerialization.h"

using namespace app;

namespace model_test {

void ModelStoreTest::SetUp() {
  ::setenv("BRENOXA_RESOURCES", BRENOXA_SOURCE_DIR "/resources", 1);
  // Resetting after the variable changes makes later bundle lookups start from the new resource
  // path.
  pf::Bundle::resetMain();
  registerModels();
  StoreRecord::setupCoreDataStackWithStoreNamed(Wrapper::kStoreFileName);
}

void ModelStoreTest::TearDown() {
  StoreRecord::cleanUp();
  ::unsetenv("BRENOXA_RESOURCES");
  pf::Bundle::resetMain();
}

pf::Value json(const std::string& text) {
  pf::ErrorPtr error;
  pf::Value v = pf::JSONSerialization::read(text, &error);
  EXPECT_FALSE(error) << text;
  return v;
}

std::uint64_t storedCount(const std::string& entity) {
  auto context = Wrapper::createLocalContext();
  pf::ErrorPtr error;
  std::uint64_t n = context->countForFetchRequest(pf::FetchRequest(entity), &error);
  EXPECT_FALSE(error) << (error ? error->description() : "");
  return n;
}

}  // namespace model_test
