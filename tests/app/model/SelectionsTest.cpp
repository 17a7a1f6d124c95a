// The return and exchange selections and the package (meal) editor, over the
// small stored catalogue.
#include <gtest/gtest.h>

#include <string>

#include "app/model/NSString+XSX.h"
#include "app/model/lx_Mine.h"
#include "app/model/lx_ReturnProductList.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/app/model/CatalogueFixture.h"

using namespace app;

namespace {

using model_test::json;
using pf::Value;

class Selections : public model_test::CatalogueTest {};

// Checks a whole selection document. The size of 5 is the four zero totals plus composeList, so an
// extra field fails too; each entry likewise has its product, select_count and three totals. The
// ASSERTs leave only this helper, and the caller continues with its next case.
void expectSelection(const std::string& text, std::vector<std::string> ids) {
  Value doc = json(text);
  ASSERT_EQ(doc.size(), 5u) << text;
  for (const char* key : {"total_pv", "total_price", "total_count", "select_count"}) {
    EXPECT_EQ(doc.get(key), Value("0")) << key;
  }
  Value list = doc.get("composeList");
  // The lengths must agree before the loop, which indexes the list by the positions of `ids`.
  ASSERT_EQ(list.count(), ids.size()) << text;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    Value entry = list.at(i);
    EXPECT_EQ(entry.size(), 5u);
    EXPECT_EQ(entry.get("product").get("productId").string(), ids[i]);
    // select_count is the text "4" in each entry, whatever the input, while the select_count of
    // the whole document stays "0".
    EXPECT_EQ(entry.get("select_count"), Value("4"));
    for (const char* key : {"total_pv", "total_price", "total_count"}) {
      EXPECT_EQ(entry.get(key), Value("0")) << key;
    }
  }
}

TEST_F(Selections, ReturnAndExchange) {
  auto selection = lx_ReturnProductList::getInstance();
  // Before anything is built both texts are empty strings, not empty documents.
  EXPECT_EQ(selection->getReturnProductListStr(), "");
  EXPECT_EQ(selection->getEditProductListStr(), "");

  struct Case {
    const char* given;
    std::vector<std::string> ids;
  };
  // The result follows the order of the input and keeps repeats. Ids are compared as text, so
  // "0102" and "102" are two products; the unknown "nope" is skipped. Input that cannot be parsed
  // still gives a full document with an empty list.
  const Case returns[] = {
      {"[]", {}},
      {R"([{"productId":"AB3"},{"productId":"101"}])", {"AB3", "101"}},
      {R"([{"productId":"101"},{"productId":"101"}])", {"101", "101"}},
      {R"([{"productId":"0102"},{"productId":"102"},{"productId":"nope"}])", {"0102", "102"}},
      {"not json", {}},
  };
  for (const auto& c : returns) {
    pf::LogCapture log;
    std::string answer = selection->selectReturnProduce(c.given);
    EXPECT_TRUE(log.contains(std::string(" 套餐里面退货/换货产品 =  str") + c.given));
    expectSelection(answer, c.ids);
    // The builder returns the same text that it stores for the getter.
    EXPECT_EQ(selection->getReturnProductListStr(), answer);
  }
  EXPECT_EQ(selection->getEditProductListStr(), "");  // untouched by the return builder

  // Kept to show after the exchange cases that they leave the return selection alone.
  std::string returned = selection->getReturnProductListStr();
  // The exchange builder expects an object with its products under "data", where the return
  // builder takes a bare array. The first case leaves two products stored, so the empty results
  // after it show that unusable input replaces the old selection.
  const Case exchanges[] = {
      {R"({"data":[{"productId":"102"},{"productId":"AB3"}]})", {"102", "AB3"}},
      {R"({"other":[{"productId":"102"}]})", {}},
      {"[1]", {}},
  };
  for (const auto& c : exchanges) {
    selection->selectReturnProduceList(c.given);
    expectSelection(selection->getEditProductListStr(), c.ids);
  }
  EXPECT_EQ(selection->getReturnProductListStr(), returned);
}

class Meals : public model_test::CatalogueTest {
 protected:
  // Collects the product ids in list order, so a test can compare contents and order in one step.
  static Value componentIds(const Value& doc) {
    Value ids = Value::array();
    Value list = doc.get("composeList");
    for (std::size_t i = 0; i < list.count(); ++i) {
      ids.push(list.at(i).get("product").get("productId"));
    }
    return ids;
  }
};

TEST_F(Meals, LoadAddAndRenumber) {
  auto editor = lx_Mine::getInstance();
  // A new editor holds an empty dictionary, not nil; the nil results further down mean that no
  // package was loaded.
  EXPECT_EQ(editor->getMealModelDict(), Value::dictionary());

  // Adding to the new editor's empty document creates its component list.
  editor->editMealDict(R"({"data":[{"custId":"102","custN":"2"}]})");
  Value doc = editor->getMealModelDict();
  EXPECT_EQ(componentIds(doc), json(R"(["102"])"));
  // custN was given as the text "2" and is stored as an integer, while total_price keeps its text
  // "0".
  EXPECT_EQ(doc.get("composeList").at(0).get("total_count"), Value(std::int64_t{2}));
  EXPECT_EQ(doc.get("composeList").at(0).get("total_price"), Value("0"));

  // An editor without components and an empty list: no composeList appears.
  editor->setDict(Value::dictionary());
  editor->editMealDict(R"({"data":[]})");
  EXPECT_FALSE(editor->getMealModelDict().has("composeList"));

  // No MealId, or one the store does not hold: no document.
  EXPECT_TRUE(editor->getMealDict().isNil());
  pf::UserDefaults::standard().setString("MealId", "nope");
  EXPECT_TRUE(editor->getMealDict().isNil());
  // The failed load also replaces the editor's own document, which was an empty dictionary until
  // then.
  EXPECT_TRUE(editor->getMealModelDict().isNil());
  editor->editMealDict(R"({"data":[{"custId":"102","custN":1}]})");  // nothing to edit
  EXPECT_TRUE(editor->getMealModelDict().isNil());

  // Package 900 (components 101, AB3): new products come first.
  pf::UserDefaults::standard().setString("MealId", "900");
  doc = editor->getMealDict();
  ASSERT_TRUE(doc.isDictionary());
  EXPECT_EQ(doc.get("product").get("productId").string(), "900");
  EXPECT_EQ(componentIds(doc), json(R"(["101","AB3"])"));
  ASSERT_TRUE(editor->productpackagem().isObject());
  {
    pf::LogCapture log;
    // New components go in front and keep their given order: 0102 and 102 are placed before 101
    // and AB3. The id that the store does not know adds nothing.
    editor->editMealDict(R"({"data":[{"custId":"0102","custN":3},{"custId":"102","custN":1},
                                     {"custId":"unknown","custN":1}]})");
    EXPECT_TRUE(log.containsFragment("增加的新选择的产品 === "));
    EXPECT_TRUE(log.containsFragment("整体套餐 "));
    EXPECT_TRUE(log.containsFragment("add "));
  }
  doc = editor->getMealModelDict();
  EXPECT_EQ(componentIds(doc), json(R"(["0102","102","101","AB3"])"));
  EXPECT_EQ(doc.get("product").get("productId").string(), "900");  // the rest is kept

  // Renumbering: only the first component is ever compared.
  struct Case {
    const char* given;
    std::int64_t first;  // total_count of the first component afterwards
  };
  // The cases run on the same editor, so each one starts from the count the last one left. The
  // first component is 0102 with count 3. The third case changes it through its second entry, so
  // all entries are tried against that component, and text counts become integers.
  const Case cases[] = {
      {R"({"data":[{"custId":"102","custN":9}]})", 3},   // second component: no change
      {R"({"data":[{"custId":"0102","custN":"7"}]})", 7},
      {R"({"data":[{"custId":"102","custN":1},{"custId":"0102","custN":4}]})", 4},
      {R"({"data":[{"custId":"102","custN":1}]})", 4},
      {"not json", 4},
  };
  for (const auto& c : cases) {
    editor->editMealDict_num(c.given);
    Value list = editor->getMealModelDict().get("composeList");
    EXPECT_EQ(list.at(0).get("total_count"), Value(c.first)) << c.given;
    // The second and third components, 102 and 101, keep 1 and 2 throughout, even when 102 is
    // named with count 9.
    EXPECT_EQ(list.at(1).get("total_count").integerValue(), 1) << c.given;
    EXPECT_EQ(list.at(2).get("total_count").integerValue(), 2) << c.given;
  }

  // Reloading discards the edits.
  EXPECT_EQ(componentIds(editor->getMealDict()), json(R"(["101","AB3"])"));
}

}  // namespace
