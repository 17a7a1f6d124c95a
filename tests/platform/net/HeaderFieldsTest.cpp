// Header fields by name in any case, the same whether a few fields are
// searched in order or many through their index.
#include <gtest/gtest.h>

#include <string>

#include "platform/net/URLRequest.h"

namespace pf::net {
namespace {

// Sizes on both sides of the point where the fields get an index.
class HeaderFieldsTest : public ::testing::TestWithParam<int> {
 protected:
  HeaderFields filled() const {
    HeaderFields h;
    for (int i = 0; i < GetParam(); ++i) h.set("X-Field-" + std::to_string(i), std::to_string(i));
    return h;
  }
};

TEST_P(HeaderFieldsTest, NamesMatchInAnyCaseAndKeepTheirPlace) {
  const int n = GetParam();
  HeaderFields h = filled();
  for (int i = 0; i < n; ++i) ASSERT_EQ(h.get("x-FIELD-" + std::to_string(i)), std::to_string(i));
  EXPECT_FALSE(h.get("X-Field-" + std::to_string(n)));
  EXPECT_FALSE(h.get("X-Field-"));

  // Set replaces in place under the first spelling; add joins.
  h.set("X-FIELD-0", "zero");
  h.add("x-field-1", "b", ", ");
  EXPECT_EQ(h.fields()[0], (std::pair<std::string, std::string>("X-Field-0", "zero")));
  EXPECT_EQ(h.get("X-Field-1"), "1, b");
  ASSERT_EQ(h.fields().size(), static_cast<std::size_t>(n));

  // A new name goes last and is found at once.
  h.add("New-Name", "v");
  EXPECT_EQ(h.fields().back().first, "New-Name");
  EXPECT_EQ(h.get("new-name"), "v");

  // Removing moves the fields after it up; every name is still found.
  h.remove("x-field-0");
  EXPECT_FALSE(h.contains("X-Field-0"));
  for (int i = 1; i < n; ++i) ASSERT_TRUE(h.contains("X-FIELD-" + std::to_string(i))) << i;
  EXPECT_EQ(h.get("New-Name"), "v");
}

TEST_P(HeaderFieldsTest, ACopyIsIndependent) {
  HeaderFields original = filled();
  HeaderFields copy = original;
  copy.set("X-Field-0", "changed");
  copy.set("Only-In-Copy", "1");
  EXPECT_EQ(original.get("x-field-0"), "0");
  EXPECT_FALSE(original.contains("only-in-copy"));
  EXPECT_EQ(copy.get("only-in-copy"), "1");
  EXPECT_FALSE(original == copy);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HeaderFieldsTest, ::testing::Values(3, 15, 16, 17, 40, 3000));

}  // namespace
}  // namespace pf::net
