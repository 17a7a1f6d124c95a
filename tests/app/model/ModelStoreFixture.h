// The fixture of the entity tests: an app home of its own, the app's bundle
// (and so its model) from the source tree, every model class registered and
// the store stack set up on brenoxa.sqlite.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/foundation/Value.h"
#include "tests/support/TestSupport.h"

namespace model_test {

class ModelStoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  pf::testing::ScopedHome home_;
};

pf::Value json(const std::string& text);
// How many objects of the entity the store file holds, read through a new
// coordinator and context.
std::uint64_t storedCount(const std::string& entity);

}  // namespace model_test
