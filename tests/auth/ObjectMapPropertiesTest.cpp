/*
 * Checks how ObjectMap describes a model: its property map, the type names of its properties, its
 * class name, and the map of array element classes attached to an object. It also checks the two
 * operations that move property values, copying from another object and collecting them into a
 * dictionary. The cases show how far each one reaches: the property map, the copy and the class
 * walk include the superclass, while a type lookup sees just the properties the class itself
 * declares.
 */
#include <gtest/gtest.h>

#include "tests/auth/AuthTestModels.h"
#include "auth/NSObject+ObjectMap.h"

namespace auth::testing {
namespace {

namespace om = ObjectMap;

std::vector<std::string> keysOf(const pf::Value& dictionary) { return dictionary.keys(); }

TEST(ObjectMapProperties, PropertyMapWalksSuperclassesButNeverTheRoot) {
  registerTestModels();
  Derived derived;
  // The class's own 13 properties come first in order of declaration, then what the superclass
  // adds. Both classes declare "shared", which keeps its first place and is not repeated, so only
  // "baseName" follows and the map has 14 keys.
  std::vector<std::string> expected = {"title", "count", "ratio", "flag", "anything",
                                       "created", "payload", "tags", "amount", "child",
                                       "description_mine", "shared", "meta", "baseName"};
  EXPECT_EQ(keysOf(om::propertyDictionary(derived)), expected);
  EXPECT_EQ(om::propertyDictionary(derived).get("title"), pf::Value("title"));
  // B derives from the root: its own properties only.
  EXPECT_EQ(keysOf(om::propertyDictionary(Base::classInfoStatic())),
            (std::vector<std::string>{"baseName", "shared"}));
  // An object without a table has an empty map; a class may map keys itself.
  EXPECT_TRUE(om::propertyDictionary(pf::Object()).keys().empty());
  Renamed renamed;
  // The key is the name used in the outside text, and the value is the property it fills.
  EXPECT_EQ(om::propertyDictionary(renamed).get("full_name"), pf::Value("name"));
}

TEST(ObjectMapProperties, TypeNamesOfDeclaredProperties) {
  registerTestModels();
  Derived derived;
  struct Case {
    const char* property;
    // nullopt means that the class itself declares no such property, which differs from the empty
    // name propertyTypeName gives for a text without a type.
    std::optional<std::string> type;
  };
  for (const Case& c : std::vector<Case>{{"title", "NSString"},
                                         {"anything", "id"},
                                         {"count", "i"},
                                         {"ratio", "d"},
                                         {"flag", "B"},
                                         {"created", "NSDate"},
                                         {"payload", "NSData"},
                                         {"child", "Item"},
                                         {"baseName", std::nullopt},  // inherited
                                         {"missing", std::nullopt}}) {
    EXPECT_EQ(om::classOfPropertyNamed(derived, c.property), c.type) << c.property;
  }
  const auto* created = Derived::classInfoStatic().ownField("created");
  // An attribute text starts with T: an object type is written as @ with the class in quotes, a
  // bare @ is an untyped object and reads as "id", and a scalar has a one-letter code.
  EXPECT_EQ(om::typeFromProperty(*created), "T@\"NSDate\"");
  EXPECT_EQ(om::typeFromProperty(*Derived::classInfoStatic().ownField("flag")), "TB");
  EXPECT_EQ(om::typeFromProperty(*Derived::classInfoStatic().ownField("anything")), "T@");
  // Attribute texts of other shapes.
  EXPECT_EQ(om::propertyTypeName("R,N,V_x"), "");
  // The type attribute is found even when it is not the first one in the list.
  EXPECT_EQ(om::propertyTypeName("N,Tq,V_x"), "q");
  EXPECT_EQ(om::propertyTypeName("T@?,C,N"), "?");
  // The quotes are removed, but the angle brackets of a protocol stay in the name.
  EXPECT_EQ(om::propertyTypeName("T@\"<Proto>\",&"), "<Proto>");
}

TEST(ObjectMapProperties, ClassNames) {
  registerTestModels();
  EXPECT_EQ(om::nameOfClass(Derived()), "Derived");
  EXPECT_EQ(om::nameOfClass(Base::classInfoStatic()), "Base");
  EXPECT_EQ(om::nameOfClass(pf::Object()), "NSObject");
}

TEST(ObjectMapProperties, InitWithObjectCopiesOnlyFromTheSameClass) {
  registerTestModels();
  Derived source;
  source.title = "t";
  source.count = 3;
  source.baseName = "b";
  Derived receiver;
  receiver.title = "keep";
  receiver.amount = 9;
  pf::ErrorPtr error;
  Base other;
  other.baseName = "other";
  // Base is the superclass of Derived, yet that is not close enough: the receiver comes back
  // unchanged, and even the baseName they share is not copied.
  EXPECT_EQ(&om::initWithObject(receiver, other, &error), &receiver);
  EXPECT_EQ(receiver.title, pf::Value("keep"));
  EXPECT_TRUE(receiver.baseName.isNil());

  om::initWithObject(receiver, source, &error);
  EXPECT_EQ(receiver.title, pf::Value("t"));
  EXPECT_EQ(receiver.count, 3);
  EXPECT_EQ(receiver.baseName, pf::Value("b"));
  EXPECT_TRUE(receiver.amount.isNil()) << "a nil of the source is copied too";
  // The error stays null after both calls, so a refused copy is not reported through it.
  EXPECT_EQ(error, nullptr);
}

TEST(ObjectMapProperties, ObjectDictionaryLeavesNilsOut) {
  registerTestModels();
  Derived derived;
  derived.title = "t";
  derived.ratio = 2.5;
  pf::Value dictionary = om::objectDictionary(derived);
  EXPECT_EQ(dictionary.get("title"), pf::Value("t"));
  EXPECT_EQ(dictionary.get("ratio"), pf::Value(2.5));
  // A scalar has no nil, so false is written, while object properties that are nil get no key at
  // all. The writer behaves differently and gives nil an empty dictionary.
  EXPECT_EQ(dictionary.get("flag"), pf::Value(false));
  EXPECT_FALSE(dictionary.has("baseName"));
  EXPECT_FALSE(dictionary.has("child"));
}

TEST(ObjectMapProperties, OneAssociatedArrayMapPerObject) {
  registerTestModels();
  Holder a, b;
  pf::Value first = om::getpropertyArrayMap(a);
  first.set("k", "Item");
  // dictionaryRef compares identity rather than content: both calls return the same dictionary,
  // which is why the key set through the first is seen through the second.
  EXPECT_EQ(om::getpropertyArrayMap(a).dictionaryRef(), first.dictionaryRef());
  EXPECT_EQ(om::getpropertyArrayMap(a).get("k"), pf::Value("Item"));
  EXPECT_NE(om::getpropertyArrayMap(b).dictionaryRef(), first.dictionaryRef());
  EXPECT_TRUE(om::getpropertyArrayMap(b).keys().empty());
  // A copy of an object starts without the original's associated values.
  Holder copy = a;
  EXPECT_TRUE(om::getpropertyArrayMap(copy).keys().empty());
}

}  // namespace
}  // namespace auth::testing
