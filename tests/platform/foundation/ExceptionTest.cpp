// pf::ExceptionRecord: the C++ exception being handled as name, reason and
// the place's stack, both as symbol lines and as return addresses.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/foundation/Exception.h"

namespace {

// It sits in the unnamed namespace, which is why the type name expected below carries the
// "(anonymous namespace)::" prefix.
struct CustomFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(ExceptionRecordTest, MapsTheHandledExceptionWithItsStack) {
  try {
    throw CustomFailure("bad frame");
  } catch (...) {
    const pf::ExceptionRecord record = pf::ExceptionRecord::current();
    EXPECT_EQ("(anonymous namespace)::CustomFailure", record.name);
    EXPECT_EQ("bad frame", record.reason);
    EXPECT_TRUE(record.userInfo.isNil());
    // Checked first because two empty stacks would also have equal sizes.
    ASSERT_FALSE(record.callStackReturnAddresses.empty());
    EXPECT_EQ(record.callStackSymbols.size(), record.callStackReturnAddresses.size());
  }
  // The catch block has ended, so no exception is being handled here and a placeholder name with
  // an empty reason is expected.
  const pf::ExceptionRecord outside = pf::ExceptionRecord::current();
  EXPECT_EQ("unknown", outside.name);
  EXPECT_EQ("", outside.reason);
}

TEST(ExceptionRecordTest, KeepsItsFieldsAsGiven) {
  pf::ExceptionRecord record{"Name", "Reason", {"f0"}};
  record.userInfo = pf::Value::dictionary({{"k", "v"}});
  record.callStackReturnAddresses = {0x1000, 0x2000};
  // The checks read the copy, so they also cover that the two fields set after construction are
  // carried over.
  const pf::ExceptionRecord copy = record;
  EXPECT_EQ("Name: Reason", copy.description());
  EXPECT_EQ("v", copy.userInfo.get("k").stringValue());
  EXPECT_EQ(2u, copy.callStackReturnAddresses.size());
  EXPECT_FALSE(pf::callStackReturnAddresses().empty());
}

}  // namespace
