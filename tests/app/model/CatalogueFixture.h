// A small stored catalogue for the cart, return and meal tests, on top of the
// store fixture: four products and two packages.
//
//   product  category  price   PV
//   101      C1        12.5    10
//   0102     C1        3       2     (an id with a leading zero)
//   AB3      C2        7.25    1     (an id with letters)
//   102      C2        1       1
//   package 900: price 12.5, PV 20, components 101 x2, AB3 x3
//   package 901: price 8, PV 4, components 0102 x1, 999 x5 (999 is not stored)
#pragma once

#include "tests/app/model/ModelStoreFixture.h"

namespace model_test {

class CatalogueTest : public ModelStoreTest {
 protected:
  void SetUp() override;
};

}  // namespace model_test
