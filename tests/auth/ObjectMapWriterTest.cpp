/*
 * Checks the output side of ObjectMap: a model becomes a dictionary of plain values, and from
 * there JSON, XML or a SOAP envelope. Dates turn into UTC texts with milliseconds and data into
 * Base64 in the dictionary and in XML alike. Nil shows up as an empty dictionary in JSON and as an
 * empty element in XML. Other cases cover cycles and long chains, which the writers must end by
 * themselves, and an XML text that is read back into an equal model.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/auth/AuthTestModels.h"
#include "auth/NSObject+ObjectMap.h"
#include "auth/SOAPObject.h"
#include "platform/foundation/JSONSerialization.h"

namespace auth::testing {
namespace {

namespace om = ObjectMap;

TEST(ObjectMapWriter, ConvertsEveryKindAndEverySuperclassOnce) {
  registerTestModels();
  auto derived = std::make_shared<Derived>();
  derived->title = "t";
  derived->count = 2;
  derived->flag = true;
  derived->created = pf::Date{1.5};
  derived->payload = pf::Data{'M', 'a', 'n'};
  derived->tags = pf::Value::array({"a", pf::Value(pf::Date{0}), 3, pf::Value::array({"x"})});
  derived->meta = pf::Value::dictionary({{"k", "v"}});
  derived->baseName = "b";
  derived->description_mine = "d";

  // The counter is shared by the whole process, so the test compares the difference and not the
  // total.
  const int before = Base::made.load();
  pf::Value converted = om::dictionaryWithPropertiesOfObject(pf::Value(derived));
  EXPECT_EQ(Base::made.load() - before, 1) << "one B made per conversion";

  EXPECT_EQ(converted.get("title"), pf::Value("t"));
  EXPECT_EQ(converted.get("count"), pf::Value(2));
  EXPECT_EQ(converted.get("flag"), pf::Value(true));
  EXPECT_EQ(converted.get("created"), pf::Value("1970-01-01T00:00:01.500"));
  EXPECT_EQ(converted.get("payload"), pf::Value("TWFu"));
  // Arrays are converted element by element: the date turns into text, while the number and the
  // inner array keep their form.
  EXPECT_EQ(converted.get("tags"), pf::Value::array({"a", "1970-01-01T00:00:00.000", 3,
                                                     pf::Value::array({"x"})}));
  EXPECT_EQ(converted.get("baseName"), pf::Value("b"));
  EXPECT_EQ(converted.get("description_mine"), pf::Value("d"));
  // Nil, dictionaries and untyped nils: empty dictionaries.
  EXPECT_EQ(converted.get("amount"), pf::Value::dictionary());
  EXPECT_EQ(converted.get("child"), pf::Value::dictionary());
  // A filled dictionary is written as an empty one too, so the "k" set above does not reach the
  // output.
  EXPECT_EQ(converted.get("meta"), pf::Value::dictionary());
  EXPECT_EQ(om::dictionaryWithPropertiesOfObject(pf::Value()), pf::Value::dictionary());

  pf::Value names = om::propertiesArrayFromObject(pf::Value(derived));
  // Unlike the property map, this list does not merge repeated names: 13 and 2 make 15, and index
  // 13 is the first name of the superclass.
  EXPECT_EQ(names.count(), 15u) << "13 own, then B's two: shared appears twice";
  EXPECT_EQ(names.at(13), pf::Value("baseName"));
  EXPECT_EQ(om::propertiesArrayFromObject(pf::Value()).count(), 0u);

  Derived empty;
  empty.payload = pf::Data{};
  // Empty data gives an empty text and not the empty dictionary of a nil, although the Base64
  // encoder itself returns nullopt for empty data.
  EXPECT_EQ(om::dictionaryWithPropertiesOfObject(empty).get("payload"), pf::Value(""));
}

TEST(ObjectMapWriter, DatesAreUtcWhateverTheZone) {
  registerTestModels();
  Derived d;
  // 86400.25 is one day and 250 milliseconds. With local time the first zone would give 08:00 on
  // the same day and the second 16:00 on the day before.
  d.created = pf::Date{86400.25};
  for (const char* zone : {"Asia/Shanghai", "America/Los_Angeles"}) {
    ::setenv("TZ", zone, 1);
    EXPECT_EQ(om::dictionaryWithPropertiesOfObject(d).get("created"),
              pf::Value("1970-01-02T00:00:00.250"));
  }
}

TEST(ObjectMapWriter, CyclesAndDepthWriteEmptyDictionaries) {
  registerTestModels();
  auto a = std::make_shared<Holder>();
  auto b = std::make_shared<Holder>();
  a->next = pf::Value(std::shared_ptr<pf::Object>(b));
  b->next = pf::Value(std::shared_ptr<pf::Object>(a));
  a->items = pf::Value::array();
  a->items.push(a->items);  // an array holding itself
  pf::Value converted = om::dictionaryWithPropertiesOfObject(pf::Value(a));
  // The chain runs from a to b and back to a, and the second meeting with a is written as an empty
  // dictionary.
  EXPECT_EQ(converted.get("next").get("next"), pf::Value::dictionary());
  // A repeated array is cut to an empty array, so the kind of the value is kept.
  EXPECT_EQ(converted.get("items").at(0), pf::Value::array());
  a->next = pf::Value();  // break the cycles for the leak checker
  a->items.removeAt(0);

  auto top = std::make_shared<Holder>();
  auto at = top;
  // The chain has 1001 objects and no cycle, so only a depth limit can shorten it. The test asks
  // that both writers return with output and leaves the cut point open.
  for (int i = 0; i < 1000; ++i) {
    auto next = std::make_shared<Holder>();
    at->next = pf::Value(std::shared_ptr<pf::Object>(next));
    at = next;
  }
  EXPECT_TRUE(om::JSONString(*top).has_value());
  EXPECT_FALSE(om::XMLString(*top).empty());
}

TEST(ObjectMapWriter, PrettyJSON) {
  registerTestModels();
  LoginRequest request;
  std::optional<std::string> text = om::JSONString(request);
  ASSERT_TRUE(text);
  // The nil user appears as an empty dictionary. The layout is fixed as well: two spaces of indent
  // and a space on both sides of the colon.
  EXPECT_EQ(*text, "{\n  \"user\" : {}\n}");
  request.user = "u";
  pf::Value back = pf::JSONSerialization::read(*om::JSONString(request));
  EXPECT_EQ(back.get("user"), pf::Value("u"));
  std::string written = *om::JSONString(request);
  EXPECT_EQ(*om::JSONData(request), pf::Data(written.begin(), written.end()));
}

TEST(ObjectMapWriter, XMLDocument) {
  registerTestModels();
  Document doc;
  // The markup characters <, & and > are escaped in element text, and the quote passes through as
  // it is.
  doc.text = "a<b&c>\"";
  doc.tags = pf::Value::array({"a", "b"});
  auto one = std::make_shared<Item>();
  one->name = "x";
  doc.ArrayOfItem = pf::Value::array({pf::Value(one)});
  std::string xml = om::XMLString(doc);
  // Elements follow the order of declaration. Inside an array, a text is wrapped in a string
  // element and an object in an element named after its class.
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\"?><Document><id></id><text>a&lt;b&amp;c&gt;\"</text>"
            "<number></number><when></when><blob></blob>"
            "<tags><string>a</string><string>b</string></tags>"
            "<ArrayOfItem><Item><name>x</name><price>0</price></Item></ArrayOfItem>"
            "<level>7</level><anything></anything></Document>");
  EXPECT_EQ(om::XMLData(doc), pf::Data(xml.begin(), xml.end()));
  // Contents of other kinds.
  pf::Value raw = pf::Value::dictionary({{"d", pf::Value(pf::Date{0})},
                                         {"b", pf::Value(pf::Data{'M'})},
                                         {"on", true},
                                         {"ArrayOfNum", pf::Value::array({1, 2.5})}});
  // Here the array holds numbers, so the element name comes from the key: "ArrayOfNum" without its
  // prefix gives "Num". The boolean true is written as 1.
  EXPECT_EQ(om::xmlStringForDictionary(raw),
            "<d>1970-01-01T00:00:00.000</d><b>TQ==</b><on>1</on>"
            "<ArrayOfNum><Num>1</Num><Num>2.5</Num></ArrayOfNum>");
  // This form returns the content alone, without the tags around it.
  EXPECT_EQ(om::xmlStringForDictionaryKey(raw, "on"), "1");
}

TEST(ObjectMapWriter, XMLRoundTrip) {
  registerTestModels();
  Document doc;
  doc.text = "a<b&c";
  doc.when = pf::Date{1234567.891};
  doc.blob = pf::Data{0, 1, 2, 250};
  doc.number = 4.5f;
  doc.tags = pf::Value::array({"a", "b"});
  doc.ArrayOfItem = pf::Value::array();
  for (const char* name : {"one", "two"}) {
    auto item = std::make_shared<Item>();
    item->name = name;
    doc.ArrayOfItem.push(pf::Value(item));
  }
  auto back = std::dynamic_pointer_cast<Document>(
      om::objectOfClassFromXML("Document", om::XMLString(doc)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, pf::Value("a<b&c"));
  // The text keeps three decimals of a second, so the tolerance is half a millisecond.
  EXPECT_NEAR(back->when.date().secondsSince1970, 1234567.891, 0.0005);
  // Base64 carries the bytes 0 and 250, which could not stand in XML as plain text.
  EXPECT_EQ(back->blob, doc.blob);
  EXPECT_EQ(back->number, pf::Value(4.5f));
  EXPECT_EQ(back->tags, doc.tags);
  ASSERT_EQ(back->ArrayOfItem.count(), 2u);
  EXPECT_EQ(back->ArrayOfItem.at(1).objectAs<Item>()->name, pf::Value("two"));
}

TEST(ObjectMapWriter, SOAPEnvelope) {
  registerTestModels();
  const std::string opening =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns=\"http://tempuri.org/\">";
  SOAPObject soap;
  auto login = std::make_shared<LoginRequest>();
  login->user = "u";
  soap.setBody(pf::Value(login));
  // A header that was never set leaves out its element completely, while the body element is
  // written even when it is empty.
  EXPECT_EQ(om::SOAPString(soap), opening +
                                      "<soap:Body><LoginRequest><user>u</user></LoginRequest>"
                                      "</soap:Body></soap:Envelope>");
  auto header = std::make_shared<LoginHeader>();
  header->token = "k&";
  soap.setHeader(pf::Value(header));
  EXPECT_EQ(om::SOAPString(soap),
            opening +
                "<soap:Header><LoginHeader><token>k&amp;</token></LoginHeader></soap:Header>"
                "<soap:Body><LoginRequest><user>u</user></LoginRequest></soap:Body></soap:Envelope>");
  SOAPObject empty;
  EXPECT_EQ(om::SOAPString(empty), opening + "<soap:Body></soap:Body></soap:Envelope>");
  std::string text = om::SOAPString(empty);
  EXPECT_EQ(om::SOAPData(empty), pf::Data(text.begin(), text.end()));
}

TEST(ObjectMapBase64, Encoding) {
  EXPECT_EQ(om::encodeBase64WithData(pf::Data{'M', 'a', 'n'}), "TWFu");
  EXPECT_EQ(om::encodeBase64WithData(pf::Data{'M'}), "TQ==");
  EXPECT_EQ(om::encodeBase64WithData(pf::Data{'M', 'a'}), "TWE=");
  // The 16 bits split into 62, 63 and, padded with two zero bits, 60. These are the characters +,
  // / and 8, so the case covers both symbols of the standard alphabet.
  EXPECT_EQ(om::encodeBase64WithData(pf::Data{0xFB, 0xFF}), "+/8=");
  EXPECT_EQ(om::encodeBase64WithData(pf::Data{}), std::nullopt);
}

}  // namespace
}  // namespace auth::testing
