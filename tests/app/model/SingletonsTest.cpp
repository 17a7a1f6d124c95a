// The pending-order singletons: one shared instance per class, release,
// saves that only write into an existing instance, and their documents.
#include <gtest/gtest.h>

#include <string>

#include "app/model/Member.h"
#include "app/model/NSString+XSX.h"
#include "app/model/OrderByServer.h"
#include "app/model/RegisterModels.h"
#include "app/model/WareHouse.h"
#include "app/model/lx_Category.h"
#include "app/model/lx_ConsumptionDetail.h"
#include "app/model/lx_DealerOrStation.h"
#include "app/model/lx_DispathSales.h"
#include "app/model/lx_MealProduct.h"
#include "app/model/lx_Order.h"
#include "app/model/lx_RegisterInfo.h"
#include "app/model/lx_RegisterOrder.h"
#include "app/model/lx_WareHouse_New.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"

using namespace app;

namespace {

using pf::Value;

// A parse error is reported as a test failure but does not stop the test; the caller still gets
// whatever value the reader returned.
Value parse(const std::string& text) {
  pf::ErrorPtr error;
  Value v = pf::JSONSerialization::read(text, &error);
  EXPECT_FALSE(error) << text;
  return v;
}

class Singletons : public ::testing::Test {
 protected:
  void SetUp() override { registerModels(); }
};

TEST_F(Singletons, SameInstanceUntilReleased) {
  auto first = lx_RegisterInfo::getInstance();
  first->setName(Value("Li"));
  // Both calls must give one object, so the name set through `first` is visible through the other.
  EXPECT_EQ(lx_RegisterInfo::getInstance(), first);
  EXPECT_EQ(lx_RegisterInfo::getInstance()->name().string(), "Li");

  lx_RegisterInfo::releaseRegisterInfo();
  auto second = lx_RegisterInfo::getInstance();
  EXPECT_NE(second, first);
  Value dict = second->toDictionary();
  // A new form lists all 21 fields, and an unset field reads as an empty string instead of being
  // left out.
  ASSERT_EQ(dict.size(), 21u);
  for (const auto& key : dict.keys()) EXPECT_EQ(dict.get(key), Value(""));
  // The key order is fixed, and RegisterFormSetsAllFieldsOfTheSharedInstance relies on it to match
  // fields with arguments.
  EXPECT_EQ(dict.keys().front(), "name");
  EXPECT_EQ(dict.keys().back(), "serviceName");

  auto detail = lx_ConsumptionDetail::getInstance();
  detail->setCity(Value("Xi'an"));
  lx_ConsumptionDetail::releaseConsumptionDetailModel();
  // existingInstance() does not create anything, so it has to be asked before getInstance(), which
  // makes a new instance.
  EXPECT_FALSE(lx_ConsumptionDetail::existingInstance());
  EXPECT_TRUE(lx_ConsumptionDetail::getInstance()->city().isNil());
}

TEST_F(Singletons, RegisterFormSetsAllFieldsOfTheSharedInstance) {
  lx_RegisterInfo receiver;  // not the shared one
  Value v[21];
  for (int i = 0; i < 21; ++i) v[i] = Value("v" + std::to_string(i));
  receiver.setRegisterInfo(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10],
                           v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19], v[20]);
  // The call writes into the shared instance even though it was made on another object, so the
  // receiver's own name stays nil.
  EXPECT_TRUE(receiver.name().isNil());
  Value dict = lx_RegisterInfo::getInstance()->toDictionary();
  ASSERT_EQ(dict.size(), 21u);
  auto keys = dict.keys();
  // Argument i must land in the i-th key, so two swapped arguments would show up here. The named
  // check after the loop ties the order to a real field: serviceareaName is the seventh, "v6".
  for (int i = 0; i < 21; ++i) EXPECT_EQ(dict.get(keys[i]).string(), "v" + std::to_string(i));
  EXPECT_EQ(dict.get("serviceareaName").string(), "v6");
}

TEST_F(Singletons, SavesWriteOnlyIntoAnExistingInstance) {
  // No instance exists yet, so both saves are dropped. The getInstance() calls below create the
  // instances and must come after the saves, or there would be something to write into.
  lx_Order::saveOrderInstancesCache(parse(R"({"orderSaleId":"S1","totalFee":"12.5"})"));
  lx_RegisterOrder::saveOrderInstancesCache(parse(R"({"order":{"orderSaleId":"R0"}})"));
  EXPECT_TRUE(lx_Order::getInstance()->order().isNil());
  EXPECT_TRUE(lx_RegisterOrder::getInstance()->order().isNil());
  EXPECT_TRUE(lx_RegisterOrder::getInstance()->member().isNil());

  // The same save as before now takes effect, because the checks above created the instance.
  lx_Order::saveOrderInstancesCache(parse(R"({"orderSaleId":"S1","totalFee":"12.5"})"));
  auto order = lx_Order::getInstance()->order().objectAs<OrderByServer>();
  ASSERT_TRUE(order);
  EXPECT_EQ(order->orderSaleId.string(), "S1");
  // The fee arrives as text and is held as a float.
  EXPECT_FLOAT_EQ(order->totalFee, 12.5f);

  // lx_RegisterOrder expects the records under "order" and "member", while lx_Order takes the
  // order itself as the whole document.
  lx_RegisterOrder::saveOrderInstancesCache(
      parse(R"({"order":{"orderSaleId":"R1"},"member":{"memberNo":"M7","memberName":"Wang"}})"));
  auto registered = lx_RegisterOrder::getInstance();
  auto rOrder = registered->order().objectAs<OrderByServer>();
  auto member = registered->member().objectAs<Member>();
  ASSERT_TRUE(rOrder);
  ASSERT_TRUE(member);
  EXPECT_EQ(rOrder->orderSaleId.string(), "R1");
  EXPECT_EQ(member->memberNo.string(), "M7");
  // The record fields read back as their dictionaries.
  EXPECT_EQ(registered->toDictionary().get("member").get("memberName").string(), "Wang");
}

TEST_F(Singletons, ConsumptionDetailDocuments) {
  // Both calls answer with nothing while there is no shared instance, and they do not create one,
  // so this must stay ahead of the first getInstance().
  EXPECT_FALSE(lx_ConsumptionDetail::getInstancesCache_json());
  EXPECT_FALSE(lx_ConsumptionDetail::getInstancesCache_JsonString());

  lx_ConsumptionDetail::getInstance()->setDeliveryMode(Value(2));
  auto text = lx_ConsumptionDetail::getInstancesCache_json();
  ASSERT_TRUE(text);
  Value doc = parse(*text);
  ASSERT_EQ(doc.size(), 1u);
  Value data = doc.get("data");
  ASSERT_EQ(data.size(), 16u);
  // A number stays a number in this document; the 15 fields that were not set are empty strings.
  EXPECT_TRUE(data.get("deliveryMode").isInteger());
  EXPECT_EQ(data.get("deliveryMode").integerValue(), 2);
  for (const auto& key : data.keys()) {
    if (key != "deliveryMode") {
      EXPECT_EQ(data.get(key), Value("")) << key;
    }
  }

  auto detail = lx_ConsumptionDetail::getInstance();
  detail->setCustomerNo(Value("C9"));
  detail->setMemberTel(Value("not in the literal"));
  // This text has unquoted keys and single quotes, so it is compared as text instead of being
  // parsed as JSON. It carries 12 fields, and memberTel is not among them. Unset fields print as
  // (null), and the delivery mode set earlier appears quoted, as '2'.
  EXPECT_EQ(*lx_ConsumptionDetail::getInstancesCache_JsonString(),
            "{data:{customerNo:'C9',customerName:'(null)',distributionType:'(null)',"
            "address_person:'(null)',stationNo:'(null)',stationName:'(null)',"
            "address_station:'(null)',deliveryMode:'2',city:'(null)',"
            "picker_province_key:'(null)',picker_city_key:'(null)',picker_zone_key:'(null)'}}");
}

TEST_F(Singletons, DispatchSalesList) {
  // Without a shared instance: nothing is added, no document.
  lx_DispathSales receiver;
  // The receiver only passes the entry on to the shared instance. It does not create one, so the
  // entry is lost.
  receiver.addDispatchSalesToList(Value("2026-01"), Value(10), Value("D0"));
  EXPECT_FALSE(lx_DispathSales::existingInstance());
  EXPECT_FALSE(lx_DispathSales::getInstancesCache_DispathSalesjson());

  auto sales = lx_DispathSales::getInstance();
  pf::JSONWriteOptions pretty;
  pretty.pretty = true;
  // An empty list still gives a document. It is compared with the writer's own output, so the test
  // does not depend on how an empty array is laid out.
  EXPECT_EQ(*lx_DispathSales::getInstancesCache_DispathSalesjson(),
            pf::JSONSerialization::write(Value::array(), nullptr, pretty));

  pf::LogCapture log;
  sales->addDispatchSalesToList(Value("2026-01"), Value(120), Value("D1"));
  EXPECT_TRUE(log.containsFragment("列表 === "));
  // The fields are taken in the order period, pv, order number, and the first missing one ends the
  // entry. Without a PV the order number "D3" is dropped too, and without a period nothing is left
  // but an empty dictionary, which is still added.
  sales->addDispatchSalesToList(Value("2026-02"), Value("30"), Value());  // no order number
  sales->addDispatchSalesToList(Value("2026-03"), Value(), Value("D3"));  // no PV
  sales->addDispatchSalesToList(Value(), Value(1), Value("D4"));          // no period

  std::string text = *lx_DispathSales::getInstancesCache_DispathSalesjson();
  EXPECT_NE(text.find('\n'), std::string::npos);  // pretty-printed
  Value list = parse(text);
  ASSERT_EQ(list.count(), 4u);
  EXPECT_EQ(list.at(0), parse(R"({"period":"2026-01","pv":120,"dispatchOrderNo":"D1"})"));
  // The PV keeps the type it was given: text "30" here, the number 120 in the entry before.
  EXPECT_EQ(list.at(1), parse(R"({"period":"2026-02","pv":"30"})"));
  EXPECT_EQ(list.at(2), parse(R"({"period":"2026-03"})"));
  EXPECT_EQ(list.at(3), Value::dictionary());

  // A list handed out is the caller's own.
  sales->dispatchSalesList().push(Value("stray"));
  EXPECT_EQ(sales->dispatchSalesList().count(), 4u);

  lx_DispathSales::releaseDispatchSalesList();
  // This release empties the list and keeps the instance, unlike releaseRegisterInfo, after which
  // getInstance() returns a new object.
  EXPECT_EQ(lx_DispathSales::getInstance(), sales);
  EXPECT_EQ(sales->dispatchSalesList().count(), 0u);
}

TEST_F(Singletons, PlainFieldsAndRecords) {
  auto warehouses = lx_WareHouse_New::getInstance();
  auto seller = std::make_shared<WareHouse>();
  seller->warehouseId = Value("W1");
  warehouses->setSeller(Value(std::static_pointer_cast<pf::Object>(seller)));
  Value dict = warehouses->toDictionary();
  // A record held in a field is written out as a nested dictionary, and the unset buyer as an
  // empty string.
  EXPECT_EQ(dict.get("seller").get("warehouseId").string(), "W1");
  EXPECT_EQ(dict.get("buyer"), Value(""));

  lx_DealerOrStation::getInstance()->setLoginType(Value(2));
  EXPECT_EQ(lx_DealerOrStation::getInstance()->LoginType().integerValue(), 2);

  EXPECT_TRUE(lx_Category::getInstance()->categoryArray().isNil());
  Value categories = Value::array({Value("a")});
  lx_Category::getInstance()->setCategoryArray(categories);
  categories.push(Value("b"));  // the caller's later change does not reach the instance
  EXPECT_EQ(lx_Category::getInstance()->categoryArray().count(), 1u);

  // A plain local object: this setter stores into its own receiver, not into a shared instance as
  // setRegisterInfo does.
  lx_MealProduct meals;
  meals.setMealProductArray(Value::array({Value(1)}));
  EXPECT_EQ(meals.mealProductArray().count(), 1u);
}

}  // namespace
