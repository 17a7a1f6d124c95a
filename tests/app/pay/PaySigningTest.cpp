// The pieces of a Yoowa Pay order that need no peer: the signature and its
// key order, the XML body, the amount in fen, the digests and the flat reply
// parse. Signatures are known answers from the openssl CLI.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pay/XMLHelper.h"
#include "app/pay/YWUtil.h"
#include "app/pay/payRequsestHandler.h"
#include "platform/foundation/JSONSerialization.h"

namespace app {
namespace {

// Tests the parts of an order one by one, without a server: signing, key order, XML body, amount,
// digests and the reply parser. They build on each other, as keyOrder decides the sequence in
// which createMd5Sign joins the fields and genPackage appends that signature to the body. The ids
// and the key are fixed so that the expected digests stay the same on every run.
constexpr const char* kKey = "k4p9w2m7x1q8z3r6t0v5n2b7c9d4f1g8";

payRequsestHandler handler() {
  payRequsestHandler h;
  h.init("appid-1", "mch-1");
  h.setKey(kKey);
  return h;
}

TEST(PaySignature, LeavesOutEmptyValuesSignAndKeyAndSortsDigitRunsByValue) {
  struct Case {
    const char* name;
    PayFields fields;
    std::string md5;  // printf '<signed text>' | openssl md5
  };
  // In the second case the fields are given out of order and are signed as device_info, mch_id,
  // nonce_str, x9, x10. Plain text order would put x10 before x9 and change the digest.
  const std::vector<Case> cases = {
      {"only appid is signed", {{"appid", "a"}, {"body", ""}, {"sign", "x"}, {"key", "y"}},
       "214AF95C65F629173648FD08050C852D"},
      {"sorted, x9 before x10",
       {{"x10", "b"}, {"nonce_str", "1"}, {"x9", "a"}, {"mch_id", "m"}, {"device_info", "APP-001"}},
       "F6C4FAEBFEE831088C7B6D8D7F6E567A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = handler();
    EXPECT_EQ(h.createMd5Sign(c.fields), c.md5);
    // The debug text shows what was signed, never the key itself.
    const std::string debug = h.getDebugifo();
    EXPECT_EQ(debug.find(kKey), std::string::npos);
    EXPECT_NE(debug.find("key=********"), std::string::npos);
    // Reading the debug text also empties it, so the checks above work on a copy taken once.
    EXPECT_EQ(h.getDebugifo(), "");
  }
}

TEST(PaySignature, KeyOrder) {
  // Runs of digits compare as numbers: in a2b and a10a the 2 comes before the 10, and the letters
  // after it no longer matter. With equal numbers the form with the leading zero goes first, x01
  // before x1. Letters go by character code, so Z precedes a.
  const std::vector<std::pair<std::string, std::string>> ordered = {
      {"device_info", "mch_id"}, {"mch_id", "nonce_str"}, {"x9", "x10"}, {"a2b", "a10a"},
      {"Z", "a"},                {"ab", "abc"},           {"x01", "x1"}, {"x2y1", "x2y10"},
  };
  for (const auto& [a, b] : ordered) {
    EXPECT_TRUE(payRequsestHandler::keyOrder(a, b)) << a << " < " << b;
    EXPECT_FALSE(payRequsestHandler::keyOrder(b, a)) << b << " !< " << a;
  }
  // A key never precedes itself. Standard sorting needs this strict order, and its behaviour is
  // undefined without it.
  EXPECT_FALSE(payRequsestHandler::keyOrder("x9", "x9"));
}

TEST(PayBody, WritesTheFieldsInTheirOwnOrderEscapedThenTheSign) {
  auto h = handler();
  // The empty alpha is left out of the signature but still gets its element in the body.
  const PayFields fields{{"zeta", "1"}, {"body", "A&B <c>"}, {"alpha", ""}};
  // The signature covers the raw value "A&B <c>". Escaping happens only when the XML is written,
  // so signing the escaped text would give a different digest.
  const std::string sign = h.createMd5Sign(fields);
  EXPECT_EQ(h.genPackage(fields),
            "<xml>\n<zeta>1</zeta>\n<body>A&amp;B &lt;c&gt;</body>\n<alpha></alpha>\n<sign>" + sign +
                "</sign>\n</xml>");
}

TEST(PayAmount, FenFromTheAmountsText) {
  struct Case {
    std::string json;  // the amount as a JSON value
    std::optional<std::string> fen;
  };
  // Going through a double would lose money: 0.29 * 100 is 28.999999999999996 and cuts to 28,
  // whereas the text gives 29. A third decimal is taken only if it is zero, so "0.010" is 1 fen
  // and 0.001 is refused. The top amount is 10000000, and one fen more is refused.
  const std::vector<Case> cases = {
      {"0.01", "1"},           {"0.29", "29"},         {"12.34", "1234"},     {"100", "10000"},
      {"\"12.34\"", "1234"},   {"\"0.29\"", "29"},     {"\"007.5\"", "750"},  {"\"0.010\"", "1"},
      {"10000000", "1000000000"}, {"1.1", "110"},       {"19.99", "1999"},
      {"0", std::nullopt},     {"-1", std::nullopt},   {"\"abc\"", std::nullopt},
      {"0.001", std::nullopt}, {"10000000.01", std::nullopt}, {"\"\"", std::nullopt},
      {"\"1.\"", std::nullopt}, {"\".5\"", std::nullopt}, {"\" 1\"", std::nullopt},
      {"\"1e3\"", std::nullopt}, {"true", std::nullopt}, {"null", std::nullopt},
      {"1e300", std::nullopt}, {"\"0.00\"", std::nullopt}, {"\"12.34abc\"", std::nullopt},
  };
  for (const Case& c : cases) {
    // A bare amount is no container, so it is wrapped in an array for the reader and taken out
    // again.
    pf::Value value = pf::JSONSerialization::read("[" + c.json + "]", nullptr).at(0);
    EXPECT_EQ(payRequsestHandler::amountInFen(value), c.fen) << c.json;
  }
  // A missing amount, which reads as nil, is refused just as null is.
  EXPECT_EQ(payRequsestHandler::amountInFen(pf::Value()), std::nullopt);
}

TEST(YWUtil, Digests) {
  EXPECT_EQ(YWUtil::md5("abc"), "900150983CD24FB0D6963F7D28E17F72");
  // Read as a C string: the zero byte ends the text.
  EXPECT_EQ(YWUtil::md5(std::string("abc\0def", 7)), "900150983CD24FB0D6963F7D28E17F72");
  // sha1 answers in lower-case hex while md5 answers in upper case, which matters wherever digests
  // are compared as text.
  EXPECT_EQ(YWUtil::sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(XMLHelper, FlatReplyParse) {
  struct Case {
    const char* name;
    std::string xml;
    PayFields expected;
  };
  // An element gets the latest text seen when it closes, not necessarily its own. In the nested
  // case i closes after "v" and is recorded, while o closes after a line break and is not. The
  // line break before the closing root tag therefore matters: without it the root would be
  // recorded like a field.
  const std::vector<Case> cases = {
      {"one element per line", "<xml>\n<return_code>SUCCESS</return_code>\n<sign>S</sign>\n</xml>",
       {{"return_code", "SUCCESS"}, {"sign", "S"}}},
      {"CDATA values", "<xml>\n<a><![CDATA[x<y]]></a>\n</xml>", {{"a", "x<y"}}},
      // The parser hands "A", "&", "B" over one by one: the last piece is kept.
      {"text in pieces keeps its last piece", "<xml>\n<a>A&amp;B</a>\n</xml>", {{"a", "B"}}},
      {"no line break before the end: the root gets the last text",
       "<xml>\n<a>1</a>\n<sign>S</sign></xml>", {{"a", "1"}, {"sign", "S"}, {"xml", "S"}}},
      {"root is never recorded", "<root><a>1</a></root>", {{"a", "1"}}},
      {"an empty element takes the text before it", "<xml>\n<a>1</a><b></b>\n</xml>",
       {{"a", "1"}, {"b", "1"}}},
      {"a later element replaces an earlier one", "<xml>\n<a>1</a>\n<a>2</a>\n</xml>", {{"a", "2"}}},
      {"nesting is ignored", "<xml>\n<o>\n<i>v</i>\n</o>\n</xml>", {{"i", "v"}}},
      {"malformed gives nothing", "<xml>\n<a>1</a>\n<b>", {}},
      {"not XML gives nothing", "", {}},
      {"a document type gives nothing",
       "<!DOCTYPE xml [<!ENTITY e \"SUCCESS\">]><xml>\n<return_code>&e;</return_code>\n</xml>", {}},
      {"external entities are not loaded",
       "<!DOCTYPE xml [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><xml><a>&e;</a></xml>", {}},
  };
  for (const Case& c : cases) {
    // A new helper for each case, so no field or left-over text carries into the next.
    XMLHelper helper;
    helper.startParse(c.xml);
    EXPECT_EQ(helper.getDict(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace app
