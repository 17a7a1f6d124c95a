#include "platform/runtime/Runtime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pf::rt {
namespace {

// A small hierarchy shaped like the app's records.
class Model : public pf::Object {
  PF_CLASS(Model, pf::Object)
};

class Person : public Model {
  PF_CLASS(Person, Model)
 public:
  Value memberNo;
  Value memberName;
};

class Item : public Model {
  PF_CLASS(Item, Model)
 public:
  Value itemId;
  float price = 0;
  std::int64_t PV = 0;
  std::int32_t status = 0;
  std::uint64_t gender = 0;
  double amount = 0;
  bool isDefault = false;
  Value total;
  Value tags;
  Value extra;
  Value created;
  Value owner;
  Value anything;
};

class Bundle : public Item {
  PF_CLASS(Bundle, Item)
 public:
  Value composeList;
  Value itemId;  // declared again: hides Item's
};

// A field whose writes by name go through a setter.
class Category : public Model {
  PF_CLASS(Category, Model)
 public:
  Value category;
  Value categoryId;
  void setCategory(const Value& v) { categoryId = v.get("categoryId"); }
};

// A root class of its own, outside the Model tree.
class Loose : public pf::Object {
  PF_CLASS(Loose, pf::Object)
 public:
  std::int64_t n = 0;
};

}  // namespace

PF_FIELDS(Model)
PF_FIELDS(Person, PF_FIELD(memberNo, Text), PF_FIELD(memberName, Text))
PF_FIELDS(Item,
          PF_FIELD(itemId, Text),
          PF_FIELD(price, Float),
          PF_FIELD(PV, Int64),
          PF_FIELD(status, Int32),
          PF_FIELD(gender, UInt64),
          PF_FIELD(amount, Double),
          PF_FIELD(isDefault, Bool),
          PF_FIELD(total, Number),
          PF_FIELD(tags, Array),
          PF_FIELD(extra, Dict),
          PF_FIELD(created, Date),
          PF_RECORD_FIELD(owner, Person),
          PF_FIELD(anything, Object))
PF_FIELDS(Bundle, PF_FIELD(composeList, Array), PF_FIELD(itemId, Number))
PF_FIELDS(Category,
          PF_FIELD_WITH_SETTER(category, Dict, setCategory),
          PF_FIELD(categoryId, Text))
PF_FIELDS(Loose, PF_FIELD(n, Int64))

namespace {

std::vector<std::string> names(const std::vector<const FieldInfo*>& fields) {
  std::vector<std::string> out;
  for (const FieldInfo* f : fields) out.push_back(f->name);
  return out;
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registerClass<Bundle>());
    ASSERT_TRUE(registerClass<Category>());
    ASSERT_TRUE(registerClass<Loose>());
  }
};

TEST_F(RuntimeTest, ClassesByNameAndTheirFactories) {
  // Registering a class registers its superclasses too.
  ASSERT_NE(classNamed("Item"), nullptr);
  EXPECT_EQ(classNamed("Model"), &Model::classInfoStatic());
  EXPECT_EQ(classNamed("Person"), nullptr);  // never registered
  EXPECT_EQ(classNamed("Nope"), nullptr);
  EXPECT_TRUE(registerClass<Person>());
  EXPECT_TRUE(registerClass<Person>());  // again: harmless
  EXPECT_EQ(classNamed("Person"), &Person::classInfoStatic());

  std::shared_ptr<pf::Object> made = createInstance("Bundle");
  ASSERT_TRUE(made);
  EXPECT_TRUE(std::dynamic_pointer_cast<Bundle>(made));
  EXPECT_EQ(made->className(), "Bundle");
  EXPECT_EQ(made->classInfo(), &Bundle::classInfoStatic());
  EXPECT_EQ(createInstance("Nope"), nullptr);

  EXPECT_EQ(Model::classInfoStatic().superclass, nullptr);
  EXPECT_EQ(Loose::classInfoStatic().superclass, nullptr);
  EXPECT_EQ(Bundle::classInfoStatic().superclass, &Item::classInfoStatic());
  EXPECT_TRUE(Bundle::classInfoStatic().isSubclassOf(Model::classInfoStatic()));
  EXPECT_TRUE(Bundle::classInfoStatic().isSubclassOf("Item"));
  EXPECT_TRUE(Item::classInfoStatic().isSubclassOf(Item::classInfoStatic()));
  EXPECT_FALSE(Item::classInfoStatic().isSubclassOf("Bundle"));
  EXPECT_FALSE(Loose::classInfoStatic().isSubclassOf("Model"));
}

TEST_F(RuntimeTest, ADifferentClassUnderATakenNameIsRefused) {
  ClassInfo impostor("Item", nullptr, {}, nullptr);
  EXPECT_FALSE(registerClass(impostor));
  EXPECT_EQ(classNamed("Item"), &Item::classInfoStatic());
}

TEST_F(RuntimeTest, FieldOrderAndLookUp) {
  const ClassInfo& bundle = Bundle::classInfoStatic();
  EXPECT_EQ(bundle.ownFieldNames(), (std::vector<std::string>{"composeList", "itemId"}));
  EXPECT_EQ(Item::classInfoStatic().ownFieldNames(),
            (std::vector<std::string>{"itemId", "price", "PV", "status", "gender", "amount",
                                      "isDefault", "total", "tags", "extra", "created", "owner",
                                      "anything"}));
  EXPECT_TRUE(Model::classInfoStatic().fields.empty());

  // Superclass first; the field declared again takes the place of the hidden one.
  auto all = bundle.allFields();
  EXPECT_EQ(names(all),
            (std::vector<std::string>{"itemId", "price", "PV", "status", "gender", "amount",
                                      "isDefault", "total", "tags", "extra", "created", "owner",
                                      "anything", "composeList"}));
  EXPECT_EQ(all[0], bundle.ownField("itemId"));
  EXPECT_EQ(all[0]->kind, FieldKind::Number);

  EXPECT_EQ(bundle.ownField("price"), nullptr);
  ASSERT_NE(bundle.field("price"), nullptr);
  EXPECT_EQ(bundle.field("price"), Item::classInfoStatic().ownField("price"));
  EXPECT_EQ(bundle.field("nope"), nullptr);
}

TEST_F(RuntimeTest, TypeCodes) {
  const ClassInfo& item = Item::classInfoStatic();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"itemId", "@\"NSString\""}, {"price", "f"},   {"PV", "q"},
      {"status", "i"},             {"gender", "Q"},  {"amount", "d"},
      {"isDefault", "B"},          {"total", "@\"NSNumber\""},
      {"tags", "@\"NSArray\""},    {"extra", "@\"NSDictionary\""},
      {"created", "@\"NSDate\""},  {"owner", "@\"Person\""},
      {"anything", "@"},
  };
  for (const auto& [field, code] : cases) {
    SCOPED_TRACE(field);
    ASSERT_NE(item.ownField(field), nullptr);
    EXPECT_EQ(item.ownField(field)->typeCode, code);
  }
  EXPECT_EQ(item.ownField("owner")->kind, FieldKind::Record);
  EXPECT_EQ(item.ownField("owner")->recordClass, "Person");
  EXPECT_TRUE(item.ownField("price")->isNative());
  EXPECT_FALSE(item.ownField("total")->isNative());
}

TEST_F(RuntimeTest, ValueFieldsHoldAnythingUnchanged) {
  Item item;
  const std::vector<std::pair<std::string, Value>> cases = {
      {"itemId", Value(12)},                                // a number in a text field
      {"total", Value("not a number")},                     // text in a number field
      {"tags", Value::dictionary({{"a", 1}})},              // a dictionary in an array field
      {"owner", Value::dictionary({{"memberNo", "m1"}})},   // a dictionary in a record field
      {"created", Value(3.5)},
      {"anything", Value::null()},
  };
  for (const auto& [field, v] : cases) {
    SCOPED_TRACE(field);
    ASSERT_TRUE(setValueForKey(item, field, v));
    Value back = valueForKey(item, field);
    EXPECT_EQ(back.kind(), v.kind());
    EXPECT_EQ(back, v);
  }
  EXPECT_EQ(item.itemId, Value(12));
  // Containers are shared, as the platform's references are.
  Value list = Value::array({1});
  setValueForKey(item, "tags", list);
  list.push(2);
  EXPECT_EQ(item.tags.count(), 2u);
  // Unset Value fields read as nil.
  EXPECT_TRUE(valueForKey(Item(), "itemId").isNil());
}

TEST_F(RuntimeTest, NativeFieldsConvert) {
  struct Case {
    std::string field;
    Value in;
    Value out;  // exact kind expected back
  };
  const std::vector<Case> cases = {
      {"PV", "12", Value(std::int64_t{12})},
      {"PV", 7.9, Value(std::int64_t{7})},
      {"PV", Value::null(), Value(std::int64_t{0})},
      {"PV", Value(), Value(std::int64_t{0})},
      {"PV", "", Value(std::int64_t{0})},
      {"PV", "abc", Value(std::int64_t{0})},
      {"status", 3.7, Value(std::int32_t{3})},
      {"status", "-4", Value(std::int32_t{-4})},
      {"gender", "2", Value(std::uint64_t{2})},
      {"price", 9.9, Value(9.9f)},
      {"price", "1.5", Value(1.5f)},
      {"amount", "2.25", Value(2.25)},
      {"amount", true, Value(1.0)},
      {"isDefault", "true", Value(true)},
      {"isDefault", 1, Value(true)},
      {"isDefault", "YES", Value(true)},
      {"isDefault", "0", Value(false)},
      {"isDefault", 0, Value(false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + " <- " + c.in.description());
    Item item;
    ASSERT_TRUE(setValueForKey(item, c.field, c.in));
    Value back = valueForKey(item, c.field);
    EXPECT_EQ(back.kind(), c.out.kind());
    EXPECT_EQ(back, c.out);
  }
  Item item;
  setValueForKey(item, "price", 9.9);
  EXPECT_EQ(item.price, 9.9f);
  setValueForKey(item, "PV", "12");
  EXPECT_EQ(item.PV, 12);
}

TEST_F(RuntimeTest, KeyValueAccess) {
  Bundle b;
  // Inherited fields are reached through the subclass.
  EXPECT_TRUE(setValueForKey(b, "price", 2.5));
  EXPECT_EQ(b.price, 2.5f);
  EXPECT_TRUE(setValueForKey(b, "composeList", Value::array({1})));
  EXPECT_EQ(valueForKey(b, "composeList").count(), 1u);
  // The redeclared field is the subclass's member, not the hidden one.
  EXPECT_TRUE(setValueForKey(b, "itemId", "x"));
  EXPECT_EQ(b.itemId, Value("x"));
  EXPECT_TRUE(b.Item::itemId.isNil());

  // Unknown keys: nil, nothing set.
  EXPECT_TRUE(valueForKey(b, "nope").isNil());
  EXPECT_FALSE(setValueForKey(b, "nope", 1));
  // Objects without a field table.
  pf::Object plain;
  EXPECT_TRUE(valueForKey(plain, "price").isNil());
  EXPECT_FALSE(setValueForKey(plain, "price", 1));
  // A field read on an object of an unrelated class gives nothing.
  const FieldInfo* price = Item::classInfoStatic().ownField("price");
  Loose loose;
  EXPECT_TRUE(price->get(loose).isNil());
  EXPECT_FALSE(price->set(loose, 1));
}

TEST_F(RuntimeTest, WritesByNameUseTheDeclaredSetter) {
  Category c;
  ASSERT_TRUE(setValueForKey(c, "category", Value::dictionary({{"categoryId", "c7"}})));
  EXPECT_TRUE(c.category.isNil());
  EXPECT_EQ(c.categoryId, Value("c7"));
  EXPECT_EQ(valueForKey(c, "categoryId"), Value("c7"));
}

TEST_F(RuntimeTest, RegistryIsThreadSafe) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      for (int k = 0; k < 200; ++k) {
        EXPECT_TRUE(registerClass<Person>());
        EXPECT_NE(classNamed("Person"), nullptr);
        EXPECT_NE(createInstance("Item"), nullptr);
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace pf::rt
