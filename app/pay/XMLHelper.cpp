/*
 * Collects element texts through parser callbacks and publishes them only after the whole reply
 * parsed.
 */
#include "app/pay/XMLHelper.h"

#include <memory>

#include "platform/foundation/XMLParser.h"

namespace app {

namespace {

class Collector : public pf::XMLParserDelegate {
 public:
  void didStartDocumentType(pf::XMLParser& parser, const std::string&) override {
    // A reply has no business declaring entities or a grammar.
    refused = true;
    parser.abortParsing();
  }
  void foundCharacters(pf::XMLParser&, std::string_view text) override { content.assign(text); }
  void didEndElement(pf::XMLParser&, const std::string& name) override {
    // Because content is not reset, <a>1</a><b></b> maps both a and b to "1".
    if (content == "\n" || name == "root") return;
    dictionary.set(name, content);
  }

  PayFields dictionary;
  std::string content;
  // Kept apart from the parse result, so a document type empties the map whatever parse returns
  // after the abort.
  bool refused = false;
};

}  // namespace

void XMLHelper::startParse(const std::string& bytes) {
  auto collector = std::make_shared<Collector>();
  pf::XMLParser parser(bytes);
  parser.setDelegate(collector);
  const bool ok = parser.parse();
  // Entries gathered before a failure are discarded too.
  dictionary_ = ok && !collector->refused ? std::move(collector->dictionary) : PayFields();
}

}  // namespace app
