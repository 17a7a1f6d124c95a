// The model: reading model files, by-name maps, type codes, defaults, user
// info, relationships and version hashes.
#include <gtest/gtest.h>

#include <set>

#include "tests/platform/coredata/CoreDataFixtures.h"

namespace pf {
namespace {

// The model is merged from the app's own resources folder, so this test pins real data: adding or
// renaming an entity, or adding an attribute to one of the counted entities, has to be followed by
// a change here.
TEST(ModelTest, AppModelDeclaresTheEntitiesWithTheirTypes) {
  ErrorPtr error;
  auto model = ManagedObjectModel::mergedModelFromDirectories(
      {std::string(BRENOXA_SOURCE_DIR) + "/resources"}, &error);
  ASSERT_TRUE(model) << (error ? error->description() : "");

  std::set<std::string> names;
  for (const auto& e : model->entities()) names.insert(e->name());
  EXPECT_EQ(names, (std::set<std::string>{"AddressM", "CategoryM", "DispatchM", "DispatchSalesM",
                                          "EwalletDealM", "EwalletM", "MemberM", "OrderM",
                                          "PersonM", "ProductM", "ProductPackageM",
                                          "WorkStationM"}));
  EXPECT_EQ(model->entityNamed("ProductM")->attributes().size(), 21u);
  EXPECT_EQ(model->entityNamed("ProductPackageM")->attributes().size(), 15u);
  EXPECT_EQ(model->entityNamed("MemberM")->attributes().size(), 30u);
  EXPECT_EQ(model->entityNamed("WorkStationM")->attributes().size(), 16u);
  EXPECT_EQ(model->entityNamed("ProductM")->managedObjectClassName(), "ProductM");

  // The type codes are compared as plain integers, so renumbering an enumerator fails here even
  // though code that uses its name would still compile.
  struct Case {
    const char* entity;
    const char* attribute;
    int code;
  } cases[] = {
      {"CategoryM", "categoryId", 700},   {"ProductM", "productId", 700},
      {"ProductM", "price", 500},         {"ProductM", "composeList", 1000},
      {"ProductM", "productType", 200},   {"ProductM", "oweFinishDate", 300},
      {"MemberM", "gender", 200},         {"AddressM", "isDefault", 800},
      {"PersonM", "memberNO", 700},       {"DispatchSalesM", "pv", 500},
  };
  for (const auto& c : cases) {
    auto a = model->entityNamed(c.entity)->attributeNamed(c.attribute);
    // A missing attribute ends the test here, before the null description is dereferenced on the
    // next line.
    ASSERT_TRUE(a) << c.entity << "." << c.attribute;
    EXPECT_EQ(static_cast<int>(a->attributeType()), c.code) << c.entity << "." << c.attribute;
  }
  EXPECT_TRUE(model->entityNamed("ProductM")->attributeNamed("productId")->isIndexed());

  auto order = model->entityNamed("OrderM");
  EXPECT_EQ(order->relationships().size(), 8u);
  auto wallet = order->relationshipNamed("pointWallet");
  ASSERT_TRUE(wallet);
  EXPECT_FALSE(wallet->isToMany());
  EXPECT_EQ(wallet->destinationEntity()->name(), "EwalletM");
  EXPECT_EQ(order->relationshipNamed("address")->destinationEntityName(), "AddressM");
}

TEST(ModelTest, TestModelMapsDefaultsUserInfoAndRelationships) {
  auto model = testing::testModel();
  ASSERT_TRUE(model);
  auto item = model->entityNamed("Item");
  ASSERT_TRUE(item);
  // User info hangs on entities and on attributes separately, so one key is read at each of the
  // two levels.
  EXPECT_EQ(item->userInfo().get("relatedByAttribute").stringValue(), "code");
  EXPECT_EQ(item->attributeNamed("code")->userInfo().get("mappedKeyName").stringValue(), "id");
  // The kind is checked apart from the number, so a default read as another numeric kind fails
  // although its value is still 0.
  EXPECT_EQ(item->attributeNamed("count")->defaultValue().kind(), Value::Kind::Int32);
  EXPECT_EQ(item->attributeNamed("count")->defaultValue().intValue(), 0);
  EXPECT_EQ(item->attributeNamed("flag")->defaultValue(), Value(false));
  EXPECT_TRUE(item->attributeNamed("name")->defaultValue().isNil());
  EXPECT_EQ(item->attributeNamed("name")->attributeValueClassName(), "NSString");

  // The by-name map mixes attributes and relationships, while attributeNamed finds nothing for a
  // relationship's name. Callers that need both kinds have to go through the map.
  auto byName = item->propertiesByName();
  EXPECT_TRUE(byName.count("name") && byName.count("group") && byName.count("tags"));
  EXPECT_FALSE(item->attributeNamed("group"));  // a relationship, not an attribute

  auto group = item->relationshipNamed("group");
  EXPECT_FALSE(group->isToMany());
  // The inverse is followed from both ends: Item.group leads to items, and Group.items leads back
  // to group.
  EXPECT_EQ(group->inverseRelationship()->name(), "items");
  auto items = model->entityNamed("Group")->relationshipNamed("items");
  EXPECT_TRUE(items->isToMany());
  EXPECT_FALSE(items->isOrdered());
  EXPECT_EQ(items->inverseRelationship()->name(), "group");
  EXPECT_TRUE(item->relationshipNamed("tags")->isOrdered());
  EXPECT_EQ(item->relationshipNamed("tags")->entity()->name(), "Item");

  // A description held alone keeps its model alive.
  auto attribute = item->attributeNamed("name");
  // Both resets drop the test's own pointers to the model and the entity. The next line then
  // climbs from the attribute to its entity and model and comes down to a different entity, so the
  // upward links must still resolve.
  model.reset();
  item.reset();
  EXPECT_EQ(attribute->entity()->managedObjectModel()->entityNamed("Tag")->name(), "Tag");
}

TEST(ModelTest, FaultyModelTextsAreRefusedWithAnError) {
  // The texts cover separate grounds for refusal, among them broken JSON, a wrong container type,
  // an unknown attribute type, names that differ only in case (SQLite takes x and X for one
  // column), a quote inside a name, the reserved name Z_PK, a destination that is not declared,
  // and an inverse that does not point back.
  const char* bad[] = {
      "not json",
      R"({"entities": 3})",
      R"({"entities": [{"name": "A", "attributes": [{"name": "x", "type": "Colour"}]}]})",
      R"({"entities": [{"name": "A", "attributes": [{"name": "x", "type": "String"},
                                                    {"name": "X", "type": "String"}]}]})",
      R"({"entities": [{"name": "A\"; DROP TABLE x; --", "attributes": []}]})",
      R"({"entities": [{"name": "A", "attributes": [{"name": "Z_PK", "type": "String"}]}]})",
      R"({"entities": [{"name": "A", "relationships": [{"name": "b", "destination": "B"}]}]})",
      R"({"entities": [{"name": "A", "relationships": [{"name": "b", "destination": "B", "inverse": "a"}]},
                       {"name": "B", "relationships": [{"name": "a", "destination": "A", "inverse": "c"}]}]})",
      R"({"entities": [{"name": "A", "attributes": [{"name": "n", "type": "Integer 32", "defaultValue": [1]}]}]})",
      R"({"entities": [{"name": "A"}, {"name": "a"}]})",
      R"({"entities": [{"name": "A", "relationships": [{"name": "b", "destination": "A", "deleteRule": "cascade"}]}]})",
  };
  for (const char* text : bad) {
    // The error is declared inside the loop, so one left by the previous text cannot satisfy the
    // check for this one.
    ErrorPtr error;
    EXPECT_FALSE(ManagedObjectModel::fromJSON(text, &error)) << text;
    ASSERT_TRUE(error) << text;
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), CoreDataError::FileReadCorruptFile) << text;
  }
  ErrorPtr error;
  // For a file that cannot be opened just the presence of an error is required; its code is left
  // open.
  EXPECT_FALSE(ManagedObjectModel::modelWithContentsOfFile("/nonexistent/x.mom", &error));
  EXPECT_TRUE(error);
}

TEST(ModelTest, VersionHashesFollowTheStructureOnly) {
  // The type is pasted between quotes and extra follows the closing quote, so extra must be empty
  // or start with a comma. With "String" and "" the attribute reads {"name": "x", "type":
  // "String"}.
  auto make = [](const std::string& type, const std::string& extra) {
    return ManagedObjectModel::fromJSON(
        R"({"entities": [{"name": "A", "attributes": [{"name": "x", "type": ")" + type + "\"" +
        extra + R"(}]}, {"name": "B", "attributes": [{"name": "y", "type": "String"}]}]})");
  };
  auto base = make("String", "");
  auto again = make("String", "");
  // An index flag and user info do not count as structure, so this model must hash like the bare
  // one.
  auto decorated = make("String", R"(, "indexed": true, "userInfo": {"k": "v"})");
  auto retyped = make("Integer 64", "");
  ASSERT_TRUE(base && again && decorated && retyped);
  EXPECT_EQ(base->entityVersionHashesByName(), again->entityVersionHashesByName());
  EXPECT_EQ(base->entityVersionHashesByName(), decorated->entityVersionHashesByName());
  // Hashes are kept per entity: retyping A.x changes the hash of A and leaves that of B alone,
  // which tells a reader of the hashes which entity differs.
  EXPECT_NE(base->entityNamed("A")->versionHash(), retyped->entityNamed("A")->versionHash());
  EXPECT_EQ(base->entityNamed("B")->versionHash(), retyped->entityNamed("B")->versionHash());
  EXPECT_EQ(base->entityNamed("A")->versionHash().size(), 32u);
}

TEST(ModelTest, MergingModelsRefusesAnEntityTwice) {
  auto a = ManagedObjectModel::fromJSON(R"({"entities": [{"name": "A"}]})");
  auto b = ManagedObjectModel::fromJSON(R"({"entities": [{"name": "B"}]})");
  auto merged = ManagedObjectModel::modelByMergingModels({a, b});
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->entities().size(), 2u);
  ErrorPtr error;
  // Passing the same model twice makes entity A appear twice. Identical definitions are refused
  // too, not folded into one.
  EXPECT_FALSE(ManagedObjectModel::modelByMergingModels({a, a}, &error));
  EXPECT_TRUE(error);
}

}  // namespace
}  // namespace pf
