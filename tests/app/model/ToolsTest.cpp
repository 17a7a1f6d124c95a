// The signed-in values, the reply envelope rule and the price texts.
#include <gtest/gtest.h>

#include <string>

#include "app/Tools.h"
#include "app/model/NSString+XSX.h"
#include "app/model/RegisterModels.h"
#include "platform/foundation/JSONSerialization.h"

using namespace app;

namespace {

using pf::Value;

// Checks how Tools turns prices into text, unwraps a server reply into its resData value, and
// holds the signed-in values. Those values live in Tools itself and outlast a test, so the last
// two tests depend on their order: the first expects nothing set yet, login info included, and the
// second then sets the login info. Reversing them, or setting a value in an earlier test, breaks
// the nil checks. Each table row is compared without stopping the loop.
TEST(ToolsFormat, PriceTexts) {
  struct Case {
    double value;
    const char* text;
  };
  // The number of decimals is settled before rounding: 2.999 gives "3.00" while 3 gives "3". 1.005
  // gives "1.00" because the nearest double lies just below 1.005.
  const Case cases[] = {
      {3, "3"},           {2.5, "2.5"},         {0.3, "0.3"},      {2.25, "2.25"},
      {1.005, "1.00"},    {2.999, "3.00"},      {19.9, "19.9"},    {100000000.5, "100000000"},
      {0, "0"},           {-2.5, "-2.5"},       {10.456, "10.46"}, {10.0, "10"},
      {12.345678, "12.35"}, {0.1, "0.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tools::formatCGFloat(c.value), c.text) << c.value;
  }
}

TEST(ToolsEnvelope, ReplyCodes) {
  // resCode 0 with an array: the array, still mutable.
  Value array = Tools::convertJasonFromInterFace(R"({"resCode":0,"resData":[1,2]})");
  ASSERT_TRUE(array.isArray());
  EXPECT_EQ(array.count(), 2u);
  // ASSERT_TRUE above leaves the test if the value is no array, so the push runs only on a real
  // one.
  array.push(Value(3));
  EXPECT_EQ(array.count(), 3u);

  // resCode as the text "0" and an empty object.
  Value object = Tools::convertJasonFromInterFace(R"({"resCode":"0","resData":{}})");
  ASSERT_TRUE(object.isDictionary());
  EXPECT_EQ(object.size(), 0u);

  // Any other code: nothing, whatever resData holds.
  EXPECT_TRUE(Tools::convertJasonFromInterFace(R"({"resCode":1,"resData":{"a":1}})").isNil());
  EXPECT_TRUE(Tools::convertJasonFromInterFace(R"({"resCode":"-3","resData":5})").isNil());

  // No resCode: taken as success.
  Value five = Tools::convertJasonFromInterFace(R"({"resData":5})");
  ASSERT_TRUE(five.isNumber());
  EXPECT_EQ(five.integerValue(), 5);
  // JSON null is a valid answer and stays null. It must not be mixed up with nil, which stands for
  // a refused or unreadable reply.
  EXPECT_TRUE(Tools::convertJasonFromInterFace(R"({"resCode":0,"resData":null})").isNull());
  EXPECT_EQ(Tools::convertJasonFromInterFace(R"({"resCode":0,"resData":"ok"})").string(), "ok");

  // Not a JSON object: nothing.
  for (const char* broken : {"", "not json", "{\"resCode\":0,", "5", "[1,2]", "\"x\""}) {
    // The last three texts are valid JSON and still give nil, since only a dictionary can carry
    // resCode and resData.
    EXPECT_TRUE(Tools::convertJasonFromInterFace(broken).isNil()) << broken;
  }
}

TEST(ToolsSignedIn, StartsEmptyAndKeepsWhatIsSet) {
  EXPECT_TRUE(Tools::getLoginInfo().isNil());
  EXPECT_TRUE(Tools::getLoginUser().isNil());
  EXPECT_TRUE(Tools::getPurchaseType().isNil());
  EXPECT_TRUE(Tools::getAppModel().isNil());
  // Unlike the four values above, an unset shipment type reads as the integer 0, not as nil.
  Value shipment = Tools::getShipmentType();
  ASSERT_TRUE(shipment.isInteger());
  EXPECT_EQ(shipment.integerValue(), 0);

  Tools::setLoginUser(Value("13800000000"));
  Tools::setPurchaseType(Value("3"));
  // Set as text and read back as a number: "2" comes out as the integer 2, whereas the purchase
  // type "3" stays text.
  Tools::setShipmentType(Value("2"));
  Tools::setAppModel(Value("1"));
  EXPECT_EQ(Tools::getLoginUser().string(), "13800000000");
  EXPECT_EQ(Tools::getPurchaseType().string(), "3");
  EXPECT_TRUE(Tools::getShipmentType().isInteger());
  EXPECT_EQ(Tools::getShipmentType().integerValue(), 2);
  EXPECT_EQ(Tools::getAppModel().string(), "1");
  Tools::setAppModel(Value("3"));
  EXPECT_EQ(Tools::getAppModel().string(), "3");
}

TEST(ToolsSignedIn, LoginInfoKeepsExactlyThreeKeys) {
  registerModels();
  struct Case {
    const char* given;
    const char* token;  // the kept value as JSON text
    const char* userId;
    const char* userType;
  };
  // Extra keys are dropped and missing ones become "". A JSON null stays null and the number 7
  // stays a number, so only absence is filled in. Unreadable text still stores a dictionary with
  // three empty texts.
  const Case cases[] = {
      {R"({"token":"t1","userId":"u1","userType":"2","extra":"x","more":1})", "\"t1\"", "\"u1\"",
       "\"2\""},
      {R"({"token":"t2"})", "\"t2\"", "\"\"", "\"\""},
      {R"({"token":null,"userId":7,"userType":"1"})", "null", "7", "\"1\""},
      {"not json", "\"\"", "\"\"", "\"\""},
  };
  for (const auto& c : cases) {
    Tools::setLoginInfo(c.given);
    Value text = Tools::getLoginInfo();
    ASSERT_TRUE(text.isString()) << c.given;
    Value kept = XSX::stringToDictionaryJson(text.string());
    ASSERT_TRUE(kept.isDictionary()) << text.string();
    EXPECT_EQ(kept.size(), 3u) << text.string();
    // The kept values are bare texts, numbers or null, which the writer takes at top level only
    // with this option.
    pf::JSONWriteOptions fragment;
    fragment.allowFragments = true;
    // Comparing JSON text keeps the types apart: the number 7 writes as 7, the text as "7" with
    // its quotes.
    EXPECT_EQ(pf::JSONSerialization::write(kept.get("token"), nullptr, fragment), c.token);
    EXPECT_EQ(pf::JSONSerialization::write(kept.get("userId"), nullptr, fragment), c.userId);
    EXPECT_EQ(pf::JSONSerialization::write(kept.get("userType"), nullptr, fragment), c.userType);
  }
}

}  // namespace
