/*
 * Reads XML texts back into values and models. getNodeValue finds an element by name and converts
 * its text according to the kind of the value passed first, and objectOfClassFromXML fills a whole
 * model that way. The search is a plain scan for tags and not a full parse, which explains the
 * results for prefixes, unclosed elements and overlapping arrays. The last tests limit how deep
 * and how often one text may be read, and cover the Base64 decoder used for data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/auth/AuthTestModels.h"
#include "auth/NSObject+ObjectMap.h"

namespace auth::testing {
namespace {

namespace om = ObjectMap;

std::string bytesText(const pf::Data& data) { return std::string(data.begin(), data.end()); }

TEST(ObjectMapXMLReader, ReadsTextsByTheirElements) {
  registerTestModels();
  // The root element is called "user" and not "Person": the class comes from the argument, and the
  // root's name plays no part.
  auto person = std::dynamic_pointer_cast<Person>(
      om::objectOfClassFromXML("Person", "<user>\n  <name>Ann</name>\n</user>"));
  ASSERT_TRUE(person);
  EXPECT_EQ(person->name, pf::Value("Ann"));

  struct Case {
    const char* xml;
    const char* text;
  };
  // A raw < or > inside the content makes the whole text empty, while the escaped forms are
  // decoded. White space is dropped at the start and kept at the end.
  for (const Case& c : std::vector<Case>{{"<text>a<b</text>", ""},
                                         {"<text>a>b</text>", ""},
                                         {"<text>a &lt;b&gt; &amp; &quot;c&apos;</text>", "a <b> & \"c'"},
                                         {"<text>  lead and trail  </text>", "lead and trail  "},
                                         {"<text></text>", ""},
                                         {"<other>x</other>", ""}}) {
    // The empty text passed first asks for a text result; its kind matters here, not its content.
    EXPECT_EQ(om::getNodeValue(pf::Value(""), "text", c.xml), pf::Value(c.text)) << c.xml;
  }
  // The first tag that begins with the name, at any depth.
  auto doc = std::dynamic_pointer_cast<Document>(
      om::objectOfClassFromXML("Document", "<r><identity>first</identity><id>second</id></r>"));
  EXPECT_EQ(doc->id, pf::Value("first"));
}

TEST(ObjectMapXMLReader, NumbersDatesAndData) {
  struct Case {
    const char* text;
    pf::Value value;
  };
  // Exactly "true" and "false" give booleans. Other texts are read as numbers from their leading
  // part: "2.5kg" gives 2.5, and "True" gives 0 because it starts with no digit.
  for (const Case& c : std::vector<Case>{{"true", pf::Value(true)},
                                         {"false", pf::Value(false)},
                                         {"True", pf::Value(0.0f)},
                                         {"1", pf::Value(1.0f)},
                                         {"2.5kg", pf::Value(2.5f)},
                                         {"x", pf::Value(0.0f)}}) {
    pf::Value v = om::getNodeValue(pf::Value(0.0f), "n", std::string("<n>") + c.text + "</n>");
    EXPECT_EQ(v.kind(), c.value.kind()) << c.text;
    EXPECT_TRUE(v == c.value) << c.text;
  }
  // What a missing element gives depends on the kind asked for: zero for a number, nil for a date
  // and empty data for data.
  EXPECT_EQ(om::getNodeValue(pf::Value(0.0f), "n", "<m/>"), pf::Value(0.0f));
  EXPECT_EQ(om::getNodeValue(pf::Value(pf::Date{}), "d", "<d>1970-01-01T00:00:01.500</d>"),
            pf::Value(pf::Date{1.5}));
  EXPECT_TRUE(om::getNodeValue(pf::Value(pf::Date{}), "d", "<d>soon</d>").isNil());
  EXPECT_TRUE(om::getNodeValue(pf::Value(pf::Date{}), "d", "").isNil());
  // A fraction of dozens of digits crashes ICU's parser: refused before it.
  EXPECT_TRUE(om::getNodeValue(pf::Value(pf::Date{}), "d",
                               "<d>2001-01-01T00:00:00." + std::string(60, '0') + "12810238</d>")
                  .isNil());
  EXPECT_EQ(bytesText(om::getNodeValue(pf::Value(pf::Data{}), "b", "<b>TWFu</b>").data()), "Man");
  EXPECT_TRUE(om::getNodeValue(pf::Value(pf::Data{}), "b", "").data().empty());
}

TEST(ObjectMapXMLReader, ArraysOfTextsAndOfObjects) {
  registerTestModels();
  pf::Value tags = om::getNodeValue(pf::Value::array(), "tags",
                                    "<tags><string>a</string><string></string><string>b</string></tags>");
  // The empty element keeps its place as an empty text, so the array has three entries.
  EXPECT_EQ(tags, pf::Value::array({"a", "", "b"}));

  // The child's tag names the class to create, so no map of element classes is needed, and the
  // line breaks between children add no entries.
  pf::Value items = om::getNodeValue(
      pf::Value::array(), "items",
      "<items>\n <Item><name>one</name></Item>\n <Item><name>two</name></Item>\n</items>");
  ASSERT_EQ(items.count(), 2u);
  EXPECT_EQ(items.at(0).objectAs<Item>()->name, pf::Value("one"));
  EXPECT_EQ(items.at(1).objectAs<Item>()->name, pf::Value("two"));

  // Children naming no registered class drop out; absent arrays are empty.
  EXPECT_EQ(om::getNodeValue(pf::Value::array(), "items", "<items><Nope>x</Nope></items>").count(), 0u);
  EXPECT_EQ(om::getNodeValue(pf::Value::array(), "items", "<x/>"), pf::Value::array());
  EXPECT_EQ(om::getNodeValue(pf::Value::array(), "items", "<items></items>"), pf::Value::array());
}

TEST(ObjectMapXMLReader, ObjectReaderSkipsScalarsUntypedAndNestedModels) {
  registerTestModels();
  auto doc = std::dynamic_pointer_cast<Document>(om::objectOfClassFromXML(
      "Document", "<Document><level>3</level><anything>x</anything><number>4</number></Document>"));
  ASSERT_TRUE(doc);
  // 7 is the value a new Document starts with; the 3 in the text does not replace it because level
  // is a plain scalar. The number property holds a pf::Value and is read.
  EXPECT_EQ(doc->level, 7);
  EXPECT_TRUE(doc->anything.isNil());
  EXPECT_EQ(doc->number, pf::Value(4.0f));
  EXPECT_EQ(doc->text, pf::Value("")) << "an absent text element reads as the empty text";
  EXPECT_TRUE(doc->when.isNil());
  auto holder = std::dynamic_pointer_cast<Holder>(
      om::objectOfClassFromXML("Holder", "<Holder><item><name>n</name></item></Holder>"));
  // A model held directly by a property stays nil, although models inside an array element are
  // read.
  EXPECT_TRUE(holder->item.isNil());
  EXPECT_EQ(om::objectOfClassFromXML("Nope", "<a/>"), nullptr);
}

TEST(ObjectMapXMLReader, DeepNestingIsCutNotOverflowed) {
  registerTestModels();
  std::string xml;
  // The 3000 pairs are never closed, so each array runs to the end of the text. Returning an
  // object at all is the result that counts.
  for (int i = 0; i < 3000; ++i) xml += "<ArrayOfItem><Document>";
  auto doc = om::objectOfClassFromXML("Document", xml);
  EXPECT_TRUE(doc);
}

TEST(ObjectMapXMLReader, OverlappingElementsCannotMultiplyTheWork) {
  registerTestModels();
  // Each array property finds its own next tag in the same text, so every
  // object would hold three readings of the rest: 3^40 objects unbounded.
  std::string xml;
  for (int i = 0; i < 40; ++i) xml += "<items><Holder><names><Holder><ArrayOfItem><Holder>";
  std::size_t made = 0;
  // A std::function is needed because the lambda calls itself for the objects it finds in the
  // three arrays.
  std::function<void(const pf::Value&)> count = [&](const pf::Value& v) {
    if (auto holder = v.objectAs<Holder>()) {
      ++made;
      for (const pf::Value* list : {&holder->items, &holder->names, &holder->ArrayOfItem}) {
        for (std::size_t i = 0; i < list->count(); ++i) count(list->at(i));
      }
    }
  };
  count(pf::Value(om::objectOfClassFromXML("Holder", xml)));
  // More than 40 objects shows that the reader still goes down into the nesting and does not pass
  // the upper bound by giving up early.
  EXPECT_GT(made, 40u);
  // The bound is one object for each opening bracket and one for the root: 40 rounds of 6 tags
  // allow 241 objects.
  EXPECT_LE(made, static_cast<std::size_t>(std::count(xml.begin(), xml.end(), '<')) + 1);
}

TEST(ObjectMapBase64, Decoding) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  // White space is skipped, including the two-byte no-break space. Reading ends at the padding, so
  // what follows = is ignored, and an incomplete group without padding, such as "TWF", gives no
  // bytes.
  for (const Case& c : std::vector<Case>{{"TWFu", "Man"},
                                         {"TW\nF u", "Man"},
                                         {"TWE=", "Ma"},
                                         {"TQ==", "M"},
                                         {"TQ==TWFu", "M"},
                                         {"TWFu=TWFu", "Man"},
                                         {"TWF", ""},
                                         {"\xC2\xA0TWFu", "Man"},
                                         {"", ""}}) {
    EXPECT_EQ(bytesText(om::base64DataFromString(c.text)), c.bytes) << c.text;
  }
}

}  // namespace
}  // namespace auth::testing
