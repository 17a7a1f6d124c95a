// Importing objects from key-value data by the model's key mapping.
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "tests/app/coredata/StoreRecordFixtures.h"

using namespace store_test;
namespace Ctx = NSManagedObjectContext;

namespace {

// Feeds nested key-value data through the import calls and checks what lands in attributes,
// relationships and the store. Data is built with dict, goes through the fixture's import or a
// Category import into the shared context_, and is read back with valueForKey or the relationship
// getters. Set-up builds a stack before each test, and the object counts are absolute, so a test
// needs an empty store to start from. The last two tests call the key look-up and colour helpers
// directly.
pf::Value dict(std::initializer_list<pf::Dictionary::Entry> entries) {
  return pf::Value::dictionary(entries);
}

// std::tm counts years from 1900 and months from 0, so March 2015 becomes 115 and 2. timegm reads
// the fields as UTC; mktime would apply the time zone that the fixture sets and shift every
// expected date.
double utc(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return static_cast<double>(timegm(&t));
}

class ImportTest : public StoreRecordTest {
 protected:
  void SetUp() override {
    // Local time for date texts: eight hours ahead of UTC, no daylight saving.
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    // The stack can be built once the base fixture is ready, and the default context exists only
    // after the stack does, so these three steps keep their order.
    StoreRecordTest::SetUp();
    StoreRecord::setupCoreDataStackWithStoreNamed("brenoxa.sqlite");
    context_ = Ctx::SR_defaultContext();
  }
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed import is recorded
  // here and the null pointer still reaches the caller.
  Product::Ptr import(const pf::Value& data) {
    auto object = Product::SR_importFromObject(data, context_);
    EXPECT_TRUE(object);
    return object;
  }
  pf::ManagedObjectContextPtr context_;
};

TEST_F(ImportTest, MatchesStoredObjectsByTheirPrimaryAttribute) {
  // No "relatedByAttribute": the primary attribute is productID, read from
  // product.id, else from pid.
  auto first = import(dict({{"product", dict({{"id", "p1"}})}, {"name", "Tea"}}));
  EXPECT_EQ(first->valueForKey("productID").string(), "p1");
  EXPECT_EQ(first->valueForKey("name").string(), "[Tea]");  // the importName: hook
  EXPECT_EQ(first->didImportCalls, 1);
  // Saved first, so that the second import has a stored object to match.
  Ctx::SR_saveToPersistentStoreAndWait(context_);

  auto again = import(dict({{"pid", "p1"}, {"name", "Green tea"}}));
  // The pointers are equal although the id came from product.id the first time and from pid now:
  // the match is on the attribute's value, not on the key that supplied it.
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->valueForKey("name").string(), "[Green tea]");
  EXPECT_EQ(Product::SR_countOfEntitiesWithContext(context_), 1u);
}

TEST_F(ImportTest, AbsentNullAndDefaultValues) {
  // Both numbers differ from the model default of 7, so the checks below can tell a kept value
  // from a reset one.
  auto product = import(dict({{"pid", "p2"}, {"stock", 5}, {"rank", 3}}));
  EXPECT_EQ(product->valueForKey("stock").intValue(), 5);
  EXPECT_EQ(product->valueForKey("rank").intValue(), 3);

  // Absent: stock keeps its value; rank takes the model default (7).
  import(dict({{"pid", "p2"}}));
  EXPECT_EQ(product->valueForKey("stock").intValue(), 5);
  EXPECT_EQ(product->valueForKey("rank").intValue(), 7);

  // A null clears.
  import(dict({{"pid", "p2"}, {"stock", pf::Value::null()}}));
  EXPECT_TRUE(product->valueForKey("stock").isNil());
}

TEST_F(ImportTest, DateTextsAreLocalTime) {
  auto product = import(dict({{"pid", "p3"},
                              {"added", "2015-03-01T08:00:00Z"},
                              {"launch", "01/03/2015 08:30"}}));
  // 08:00 at eight hours ahead is 00:00 UTC. The trailing Z does not make the text UTC; otherwise
  // the result would be 08:00 UTC.
  EXPECT_DOUBLE_EQ(product->valueForKey("added").date().secondsSince1970, utc(2015, 3, 1, 0, 0));
  // The day comes first, so 01/03 is 1 March, and 08:30 local time is 00:30 UTC.
  EXPECT_DOUBLE_EQ(product->valueForKey("launch").date().secondsSince1970, utc(2015, 3, 1, 0, 30));

  import(dict({{"pid", "p3"}, {"added", "yesterday"}, {"launch", "2015-03-01T08:00:00Z"}}));
  // Text that does not fit clears the value from the first import instead of keeping it. launch is
  // refused a text that added accepts, so the accepted format belongs to the attribute.
  EXPECT_TRUE(product->valueForKey("added").isNil());
  EXPECT_TRUE(product->valueForKey("launch").isNil());

  // A value that is already a date skips text parsing and is stored unchanged.
  pf::Date given{1000};
  import(dict({{"pid", "p3"}, {"added", given}}));
  EXPECT_EQ(product->valueForKey("added").date(), given);
}

TEST_F(ImportTest, ToManyRecordsReuseStoredObjects) {
  // Starts with stock 1, so the 2 expected later proves that the nested record updated this
  // object.
  auto existing = import(dict({{"pid", "p1"}, {"stock", 1}}));
  auto category = Category::SR_importFromObject(
      dict({{"categoryID", "c1"},
            {"title", "Drinks"},
            // Related records are matched on the key the destination's
            // primary attribute maps to (product.id), made new otherwise.
            {"products", pf::Value::array({dict({{"product", dict({{"id", "p1"}})}, {"stock", 2}}),
                                           dict({{"pid", "p9"}}), dict({{"pid", "p10"}})})}}),
      context_);
  ASSERT_TRUE(category);
  auto linked = category->objectsForRelationship("products");
  ASSERT_EQ(linked.size(), 3u);
  // One product existed, p1 is matched, and p9 and p10 are new: 1 + 2 = 3.
  EXPECT_EQ(Product::SR_countOfEntitiesWithContext(context_), 3u);
  EXPECT_EQ(existing->valueForKey("stock").intValue(), 2);
  // Linking from the category's side also sets the product's side of the relationship.
  EXPECT_EQ(existing->objectForRelationship("category"), category);

  // Importing the category again links the same objects, adds none.
  Category::SR_importFromObject(
      dict({{"categoryID", "c1"},
            {"products", pf::Value::array({dict({{"product", dict({{"id", "p9"}})}}),
                                           dict({{"product", dict({{"id", "p1"}})}})})}}),
      context_);
  EXPECT_EQ(Product::SR_countOfEntitiesWithContext(context_), 3u);
  // The second import lists only p9 and p1, yet p10 stays linked: a to-many import adds to the
  // relationship and does not replace it.
  EXPECT_EQ(category->objectsForRelationship("products").size(), 3u);
  EXPECT_EQ(Category::SR_countOfEntitiesWithContext(context_), 1u);
}

TEST_F(ImportTest, ABareNumberIsTheRelatedKey) {
  // The stored key is the text "5" while the product's data holds the number 5, so the match has
  // to work across the two types.
  auto category = Category::SR_importFromObject(dict({{"categoryID", "5"}, {"title", "Five"}}),
                                                context_);
  auto product = import(dict({{"pid", "p20"}, {"category", 5}}));
  EXPECT_EQ(product->objectForRelationship("category"), category);
  EXPECT_EQ(Category::SR_countOfEntitiesWithContext(context_), 1u);
}

TEST_F(ImportTest, HooksCanRefuse) {
  // shouldImportCategory: refuses the blocked category.
  auto product = import(dict({{"pid", "p21"}, {"category", dict({{"categoryID", "blocked"}})}}));
  // Refusal comes before any category is made, so the relationship is empty and the count is 0.
  EXPECT_FALSE(product->objectForRelationship("category"));
  EXPECT_EQ(Category::SR_countOfEntitiesWithContext(context_), 0u);

  // shouldImport: refuses the whole record; the object made for it stays empty.
  auto refused = Product::SR_createInContext(context_);
  EXPECT_FALSE(refused->SR_importValuesForKeysWithObject(dict({{"pid", "p22"}, {"skip", true}})));
  EXPECT_TRUE(refused->valueForKey("productID").isNil());
  EXPECT_EQ(refused->didImportCalls, 0);
  // The same object accepts a record without the skip key, so a refusal does not stop a later
  // import into it.
  EXPECT_TRUE(refused->importValuesForKeysWithObject(dict({{"pid", "p22"}})));
  EXPECT_EQ(refused->valueForKey("productID").string(), "p22");
}

TEST_F(ImportTest, RecordsWithoutAPrimaryValueAreNeverMerged) {
  // A stored product whose primary value is empty.
  auto stored = Product::SR_createInContext(context_);
  // Set directly, not by import, to plant an object that a look-up by an empty key would find.
  stored->setValueForKey("productID", "");
  stored->setValueForKey("name", "stored");
  Ctx::SR_saveToPersistentStoreAndWait(context_);

  struct Case {
    const char* what;
    pf::Value data;
  };
  const Case cases[] = {
      {"no key", dict({{"name", "a"}})},
      {"null", dict({{"pid", pf::Value::null()}, {"name", "b"}})},
      {"empty text", dict({{"pid", ""}, {"name", "c"}})},
  };
  // Starts at 1 for the stored product and is raised before each comparison, giving 2, 3 and 4;
  // the related record below makes 5.
  std::uint64_t expected = 1;
  for (const auto& c : cases) {
    auto made = import(c.data);
    EXPECT_NE(made, stored) << c.what;
    EXPECT_EQ(Product::SR_countOfEntitiesWithContext(context_), ++expected) << c.what;
  }
  EXPECT_EQ(stored->valueForKey("name").string(), "stored");

  // Nor are related records without a key value.
  auto category = Category::SR_importFromObject(
      dict({{"categoryID", "c7"}, {"products", pf::Value::array({dict({{"name", "x"}})})}}), context_);
  EXPECT_EQ(Product::SR_countOfEntitiesWithContext(context_), expected + 1);
  EXPECT_NE(category->objectsForRelationship("products").at(0), stored);
}

TEST_F(ImportTest, ArraysAreImportedAndStored) {
  auto objects = Product::SR_importFromArray(
      pf::Value::array({dict({{"pid", "a1"}, {"stock", 1}}), dict({{"pid", "a2"}, {"stock", 2}})}));
  ASSERT_TRUE(objects);
  ASSERT_EQ(objects->size(), 2u);
  for (const auto& object : *objects) {
    ASSERT_TRUE(object);
    // No context was passed, so the objects belong to the default one.
    EXPECT_EQ(object->managedObjectContext(), context_);
  }
  // The test makes no save call, so these rows can only have been written by the array import
  // itself.
  EXPECT_EQ(storedCount(storagePath("brenoxa.sqlite"), "Product"), 2u);
  EXPECT_EQ(storedCount(storagePath("brenoxa.sqlite"), "Product", "productID == %@", {"a2"}), 1u);
}

TEST_F(ImportTest, KeyLookUps) {
  auto entity = Product::SR_entityDescription();
  ASSERT_TRUE(entity);
  auto productID = entity->attributeNamed("productID");
  auto name = entity->attributeNamed("name");
  EXPECT_EQ(NSObject::SR_lookupKeyForAttribute(dict({{"product", dict({{"id", 1}})}}), productID),
            "product.id");
  EXPECT_EQ(NSObject::SR_lookupKeyForAttribute(dict({{"pid", 1}}), productID), "pid");
  // An empty result means that none of the attribute's mapped keys is in the data.
  EXPECT_EQ(NSObject::SR_lookupKeyForAttribute(dict({{"other", 1}}), productID), "");
  // A null counts as present. That is how an import tells a value to clear from an absent one.
  EXPECT_EQ(NSObject::SR_lookupKeyForAttribute(dict({{"name", pf::Value::null()}}), name), "name");
  EXPECT_EQ(NSObject::SR_lookupKeyForAttribute(pf::Value(5), name), "");
  EXPECT_EQ(NSObject::SR_valueForKeyPath(dict({{"a", dict({{"b", dict({{"c", 3}})}})}}), "a.b.c"),
            pf::Value(3));
  // The path runs into a plain number before its end, which gives nil.
  EXPECT_TRUE(NSObject::SR_valueForKeyPath(dict({{"a", 1}}), "a.b").isNil());

  auto category = entity->relationshipNamed("category");
  EXPECT_EQ(NSRelationshipDescription::SR_primaryKey(category), "categoryID");
  EXPECT_EQ(NSObject::SR_lookupKeyForRelationship(pf::Value(), category), "categoryID");
  // A bare value is itself the related key, which is what lets a product name its category by
  // number.
  EXPECT_EQ(NSObject::SR_relatedValueForRelationship(pf::Value(42), category), pf::Value(42));
  EXPECT_EQ(NSEntityDescription::SR_primaryAttributeToRelateBy(entity), productID);
  EXPECT_EQ(NSEntityDescription::SR_primaryAttributeToRelateBy(TestItem::SR_entityDescription())
                ->name(),
            "itemId");  // named by "relatedByAttribute"
  EXPECT_EQ(NSAttributeDescription::SR_primaryKey(productID), "");

  EXPECT_EQ(NSString::SR_capitalizedFirstCharacterString("products"), "Products");
  EXPECT_EQ(NSString::SR_capitalizedFirstCharacterString(""), "");
  // The first character takes two bytes in UTF-8, so upper-casing only the first byte would not
  // give this result.
  EXPECT_EQ(NSString::SR_capitalizedFirstCharacterString("élan"), "Élan");
  EXPECT_EQ(NSString::primaryKeyNameForEntityName("Product"), "productID");
}

TEST_F(ImportTest, ColourTexts) {
  struct Case {
    const char* text;
    bool parses;
    double red, green, blue, alpha;
  };
  // The first three numbers are divided by 255 and alpha is taken as it stands, so 128 gives
  // 128/255 and an alpha of 4 stays 4.0. Exactly four whole numbers are needed; spaces and extra
  // letters after "rgba" are accepted.
  const Case cases[] = {
      {"rgba(255,128,0,1)", true, 1.0, 128 / 255.0, 0.0, 1.0},
      {"rgba(0, 0, 255, 0)", true, 0.0, 0.0, 1.0, 0.0},
      {"rgbaX(1,2,3,4)", true, 1 / 255.0, 2 / 255.0, 3 / 255.0, 4.0},
      {"rgb(1,2,3,4)", false, 0, 0, 0, 0},
      {"rgba(1,2,3)", false, 0, 0, 0, 0},
      {"rgba(1,2,3,4,5)", false, 0, 0, 0, 0},
      {"rgba(1.5,2,3,4)", false, 0, 0, 0, 0},
      {"rgba", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto color = NSAttributeDescription::colorFromString(c.text);
    ASSERT_EQ(color.has_value(), c.parses) << c.text;
    // The refused texts have no colour to compare, and reading an empty optional would be
    // undefined.
    if (!color) continue;
    EXPECT_DOUBLE_EQ(color->red, c.red) << c.text;
    EXPECT_DOUBLE_EQ(color->green, c.green) << c.text;
    EXPECT_DOUBLE_EQ(color->blue, c.blue) << c.text;
    EXPECT_DOUBLE_EQ(color->alpha, c.alpha) << c.text;
  }
  auto shade = Product::SR_entityDescription()->attributeNamed("shade");
  // For this attribute the looked-up text comes back as a colour whose channels can be read by
  // name.
  pf::Value value = NSAttributeDescription::SR_valueForKeyPath(
      shade, "shade", dict({{"shade", "rgba(255,128,0,1)"}}));
  EXPECT_EQ(value.get("red"), pf::Value(1.0));
  EXPECT_EQ(value.get("alpha"), pf::Value(1.0));
  EXPECT_TRUE(NSAttributeDescription::SR_valueForKeyPath(shade, "shade", dict({{"shade", "red"}}))
                  .isNil());
}

}  // namespace
