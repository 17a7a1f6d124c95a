/*
 * Seeds the store that tests built on CatalogueTest start from. Products are created and filled
 * one by one in a local context and written by a single save; packages go through the class-level
 * import, which needs no save from the caller. The closing counts stop a test whose catalogue is
 * incomplete.
 */
#include "tests/app/model/CatalogueFixture.h"

#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/ProductM.h"
#include "app/model/ProductPackageM.h"

using namespace app;

namespace model_test {

void CatalogueTest::SetUp() {
  ModelStoreTest::SetUp();
  auto context = Wrapper::createLocalContext();
  pf::Value products = json(R"([
    {"productId":"101","categoryId":"C1","productName":"Tea","productNo":"N101","productType":1,
     "price":12.5,"PV":10,"specification":"500g"},
    {"productId":"0102","categoryId":"C1","productName":"Rice","productNo":"N102","productType":1,
     "price":3,"PV":2},
    {"productId":"AB3","categoryId":"C2","productName":"Oil","productNo":"N3","productType":1,
     "price":7.25,"PV":1},
    {"productId":"102","categoryId":"C2","productName":"Salt","productNo":"N4","productType":1,
     "price":1,"PV":1}
  ])");
  for (std::size_t i = 0; i < products.count(); ++i) {
    auto product = ProductM::createInContext(context);
    // A fatal assertion in SetUp makes gtest skip the test body, so no test runs on a partial
    // catalogue.
    ASSERT_TRUE(product);
    product->initWithAttributes(products.at(i));
  }
  // Until this save the four products are only pending changes in the local context.
  NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
  ProductPackageM::saveInterfaceDataToDB(json(R"([
    {"packageNo":"900","packageName":"Breakfast","packageFee":12.5,"packagePV":20,
     "productList":[{"productId":"101","count":2},{"productId":"AB3","count":3}]},
    {"packageNo":"901","packageName":"Lunch","packageFee":8,"packagePV":4,
     "productList":[{"productId":"0102","count":1},{"productId":"999","count":5}]}
  ])"));
  ASSERT_EQ(storedCount("ProductM"), 4u);
  ASSERT_EQ(storedCount("ProductPackageM"), 2u);
}

}  // namespace model_test
