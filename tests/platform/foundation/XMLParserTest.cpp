// The event parser's document type hook: heard before the root element, and
// a delegate that aborts there ends the parse with an error.
#include "platform/foundation/XMLParser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pf {
namespace {

// Keeps the callbacks as lines of text in the order heard, so a test can compare the whole
// sequence at once. End tags and character data leave no line.
class Recorder : public XMLParserDelegate {
 public:
  bool abortOnDoctype = false;
  std::vector<std::string> events;
  void didStartDocumentType(XMLParser& parser, const std::string& name) override {
    // Recorded before the abort, so a refused parse still shows the doctype line.
    events.push_back("doctype " + name);
    if (abortOnDoctype) parser.abortParsing();
  }
  void didStartElement(XMLParser&, const std::string& name, const std::map<std::string, std::string>&) override {
    events.push_back("start " + name);
  }
};

// The document type declares the entity that v uses, so a delegate hears of the declaration before
// any element refers to it.
constexpr const char* kWithDoctype =
    "<?xml version=\"1.0\"?><!DOCTYPE xml [<!ENTITY a \"x\">]><xml><v>&a;</v></xml>";

TEST(XMLParser, DocumentTypeIsReportedAndCanBeRefused) {
  auto recorder = std::make_shared<Recorder>();
  XMLParser parser(kWithDoctype);
  parser.setDelegate(recorder);
  EXPECT_TRUE(parser.parse());
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"doctype xml", "start xml", "start v"}));

  auto refusing = std::make_shared<Recorder>();
  refusing->abortOnDoctype = true;
  XMLParser refused(kWithDoctype);
  refused.setDelegate(refusing);
  EXPECT_FALSE(refused.parse());
  ASSERT_TRUE(refused.parserError());
  // No start line follows: the abort took effect before the root element was reported.
  EXPECT_EQ(refusing->events, (std::vector<std::string>{"doctype xml"}));
}

}  // namespace
}  // namespace pf
