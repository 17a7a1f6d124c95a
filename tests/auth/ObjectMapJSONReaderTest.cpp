/*
 * Turns JSON texts into model objects through ObjectMap and checks what lands in each property.
 * json() parses a text into a pf::Value, and readAs() hands that value to the reader by class name
 * and casts the result to the expected model. Classes are found by name, so each test registers
 * the models before reading. Two routes are covered, with different rules for null: an object read
 * by class name gets nil, while an object read as an array element keeps the null object.
 */
#include <gtest/gtest.h>

#include "tests/auth/AuthTestModels.h"
#include "auth/NSObject+ObjectMap.h"
#include "platform/foundation/JSONSerialization.h"

namespace auth::testing {
namespace {

namespace om = ObjectMap;

pf::Value json(std::string_view text) {
  pf::JSONReadOptions options;
  options.allowFragments = true;
  return pf::JSONSerialization::read(text, nullptr, options);
}

template <class T>
std::shared_ptr<T> readAs(std::string_view className, std::string_view text) {
  // The cast gives null both when the reader made no object and when it made one of another class,
  // so a null here does not tell the two apart.
  return std::dynamic_pointer_cast<T>(om::objectOfClassFromJSON(className, json(text)));
}

TEST(ObjectMapJSONReader, ObjectReaderFollowsThePropertyMap) {
  registerTestModels();
  auto d = readAs<Derived>("Derived", R"({"title": "t", "count": "12", "ratio": 2.5,
      "flag": true, "baseName": "b", "unknown": 1, "description": "desc",
      "created": 1500, "child": {"name": "n", "price": 3}, "amount": null})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->title, pf::Value("t"));
  // The text "12" is converted to the number the scalar property needs.
  EXPECT_EQ(d->count, 12);
  EXPECT_EQ(d->ratio, 2.5);
  EXPECT_TRUE(d->flag);
  EXPECT_EQ(d->baseName, pf::Value("b"));
  EXPECT_EQ(d->description_mine, pf::Value("desc"));
  // A numeric date counts milliseconds since 1970, so 1500 becomes 1.5 seconds.
  EXPECT_EQ(d->created, pf::Value(pf::Date{1.5}));
  auto child = d->child.objectAs<Item>();
  ASSERT_TRUE(child);
  EXPECT_EQ(child->name, pf::Value("n"));
  EXPECT_EQ(child->price, 3.0);
  EXPECT_TRUE(d->amount.isNil());

  // A class without description_mine ignores "description"; mapped keys
  // land in the mapped property.
  auto r = readAs<Renamed>("Renamed", R"({"full_name": "Ann", "other": "x", "description": "d"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, pf::Value("Ann"));
  // The input key equals the member's name and still leaves it nil, because the class's own map
  // decides which keys are read.
  EXPECT_TRUE(r->other.isNil());
}

TEST(ObjectMapJSONReader, WhatGivesNoObject) {
  registerTestModels();
  // An array at the top, a nil value and an unregistered name each give a null pointer rather than
  // an empty object.
  EXPECT_EQ(om::objectOfClassFromJSON("Derived", json("[1]")), nullptr);
  EXPECT_EQ(om::objectOfClassFromJSON("Derived", pf::Value()), nullptr);
  EXPECT_EQ(om::objectOfClassFromJSON("NoSuchClass", json("{}")), nullptr);
}

TEST(ObjectMapJSONReader, OpenChoicesForDatesScalarsAndDictionaries) {
  registerTestModels();
  auto d = readAs<Derived>("Derived", R"({"created": "1970-01-02T00:00:01.500",
      "count": null, "ratio": [1], "flag": {"a": 1}, "meta": {"k": [1, 2]}})");
  ASSERT_TRUE(d);
  // The text carries no zone and is read as UTC: one day is 86400 seconds, plus 1.5, which makes
  // 86401.5.
  EXPECT_EQ(d->created, pf::Value(pf::Date{86401.5}));
  // A null, an array or a dictionary given to a scalar ends as zero or false and does not stop the
  // rest of the object from being read.
  EXPECT_EQ(d->count, 0);
  EXPECT_EQ(d->ratio, 0.0);
  EXPECT_FALSE(d->flag);
  EXPECT_EQ(d->meta.get("k").count(), 2u);

  auto again = readAs<Derived>("Derived", R"({"created": null})");
  EXPECT_TRUE(again->created.isNil());
  auto bad = readAs<Derived>("Derived", R"({"created": "yesterday", "count": 4, "ratio": null})");
  // An unreadable date text becomes nil, and count, which follows it in the input, is still set.
  EXPECT_TRUE(bad->created.isNil());
  EXPECT_EQ(bad->count, 4);
}

TEST(ObjectMapJSONReader, ArraysByElementClass) {
  registerTestModels();
  auto h = readAs<Holder>("Holder", R"({"items": [{"name": "a"}, "text", 3, null,
      [{"name": "b"}, [{"name": "c"}]]], "label": null})");
  ASSERT_TRUE(h);
  // Texts, numbers and nulls keep their places among the converted objects, so the result has the
  // same indexes as the input.
  ASSERT_EQ(h->items.count(), 5u);
  EXPECT_EQ(h->items.at(0).objectAs<Item>()->name, pf::Value("a"));
  EXPECT_EQ(h->items.at(1), pf::Value("text"));
  EXPECT_EQ(h->items.at(2), pf::Value(3));
  EXPECT_TRUE(h->items.at(3).isNull());
  pf::Value nested = h->items.at(4);
  // The element class carries down into nested arrays: "b" sits one array deeper than "a", and "c"
  // two deeper.
  EXPECT_EQ(nested.at(0).objectAs<Item>()->name, pf::Value("b"));
  EXPECT_EQ(nested.at(1).at(0).objectAs<Item>()->name, pf::Value("c"));
  EXPECT_TRUE(h->label.isNil()) << "null sets nil at the top level";

  // A key without an entry in propertyArrayMap: read without a class, so
  // its dictionaries drop out; a class without propertyArrayMap skips arrays.
  auto loose = readAs<Holder>("Holder", R"({"names": [{"name": "z"}, "a", [1]]})");
  // The dropped dictionary leaves no gap: "a" moves from index 1 to 0, and [1] follows it.
  EXPECT_EQ(loose->names, pf::Value::array({"a", pf::Value::array({1})}));
  auto d = readAs<Derived>("Derived", R"({"tags": ["a"]})");
  EXPECT_TRUE(d->tags.isNil());
}

TEST(ObjectMapJSONReader, ObjectsInsideArraysFollowTheLooserRule) {
  registerTestModels();
  pf::Value out = om::arrayMapFromArray(json(R"([{"label": null, "description": "d",
      "when": 1500, "unknown": 1, "items": [{"name": "x"}], "item": {"name": "i"},
      "next": {"label": "n"}}])"), "Holder");
  ASSERT_EQ(out.count(), 1u);
  auto h = out.at(0).objectAs<Holder>();
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->label.isNull()) << "the null object inside an array element";
  EXPECT_EQ(h->description_mine, pf::Value("d"));
  EXPECT_EQ(h->when, pf::Value(pf::Date{1.5}));
  EXPECT_EQ(h->items.at(0).objectAs<Item>()->name, pf::Value("x"));
  EXPECT_EQ(h->item.objectAs<Item>()->name, pf::Value("i"));
  EXPECT_EQ(h->next.objectAs<Holder>()->label, pf::Value("n"));

  // Nil input, no element class, unknown class: no objects.
  EXPECT_EQ(om::arrayMapFromArray(pf::Value(), "Holder").count(), 0u);
  EXPECT_TRUE(om::arrayMapFromArray(pf::Value(), "Holder").isArray());
  // Without a usable element class the dictionary is dropped and the number stays, so one element
  // is left and it is now first.
  EXPECT_EQ(om::arrayFromJSON(json(R"([{"a": 1}, 2])"), "").count(), 1u);
  EXPECT_EQ(om::arrayFromJSON(json(R"([{"a": 1}, 2])"), "Nope").at(0), pf::Value(2));
}

TEST(ObjectMapJSONReader, DeepNestingIsCutNotOverflowed) {
  registerTestModels();
  std::string deep;
  // 400 wrappers around the bottom object make a chain of 401 objects, which the reader must
  // shorten to kMaxDepth.
  for (int i = 0; i < 400; ++i) deep += R"({"next": )";
  deep += R"({"label": "bottom"})";
  for (int i = 0; i < 400; ++i) deep += "}";
  auto h = readAs<Holder>("Holder", deep);
  ASSERT_TRUE(h);
  int levels = 0;
  for (auto at = h; at; at = at->next.objectAs<Holder>()) ++levels;
  EXPECT_EQ(levels, static_cast<int>(om::kMaxDepth));

  std::string arrays(400, '[');
  arrays += "1" + std::string(400, ']');
  pf::Value out = om::arrayMapFromArray(json(arrays), "Item");
  int depth = 0;
  // The walk ends at a number or at an empty array, so it works whatever the reader leaves where
  // it cuts.
  for (pf::Value at = out; at.isArray() && at.count() > 0; at = at.at(0)) ++depth;
  EXPECT_LE(depth, static_cast<int>(om::kMaxDepth));
}

}  // namespace
}  // namespace auth::testing
