/*
 * Runs a table of strings through the text and attribute escapers, first by the functions that
 * return a new string and then by those that append to an existing one, and expects the same
 * result both ways.
 */
#include "platform/foundation/XMLEscaping.h"

#include <gtest/gtest.h>

namespace pf::xml {
namespace {

TEST(XMLEscaping, MarkupCharactersBecomeEntitiesAndEverythingElseStays) {
  struct Case {
    const char* text;
    const char* asText;
    const char* asAttribute;
  };
  const Case cases[] = {
      {"", "", ""},
      {"a & b", "a &amp; b", "a &amp; b"},
      {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;", "&lt;b&gt;x&lt;/b&gt;"},
      {"say \"hi\"", "say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it's", "it's"},                          // attributes are written in double quotes
      {"&amp;", "&amp;amp;", "&amp;amp;"},               // an entity in the text is text
      {"\t\n\r\x01\x7F", "\t\n\r\x01\x7F", "\t\n\r\x01\x7F"},  // controls pass through
      {"caf\xC3\xA9 \xE4\xB8\xAD", "caf\xC3\xA9 \xE4\xB8\xAD", "caf\xC3\xA9 \xE4\xB8\xAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.asText, escapeText(c.text));
    EXPECT_EQ(c.asAttribute, escapeAttribute(c.text));
    // Both appenders write into one buffer that already holds markup, so a call that cleared or
    // escaped earlier content would fail the comparison.
    std::string out = "<e a=\"";
    appendEscapedAttribute(out, c.text);
    out += "\">";
    appendEscapedText(out, c.text);
    EXPECT_EQ(std::string("<e a=\"") + c.asAttribute + "\">" + c.asText, out);
  }
}

}  // namespace
}  // namespace pf::xml
