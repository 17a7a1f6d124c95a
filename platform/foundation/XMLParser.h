// pf::XMLParser — an event-driven XML parser (NSXMLParser) on expat.
//
// Made over a document's bytes and run once with parse(): the delegate hears
// the start and end of the document and of every element, the text between
// them, and the first error. Entities are never loaded from outside the
// document (no external DTDs or entities), and expat's own guard refuses a
// document whose entities expand far past its size, so hostile input cannot
// reach files or blow up memory. Runs on the calling thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"

namespace pf {

class XMLParser;

class XMLParserDelegate {
 public:
  virtual ~XMLParserDelegate() = default;
  virtual void parserDidStartDocument(XMLParser&) {}
  virtual void parserDidEndDocument(XMLParser&) {}
  virtual void didStartElement(XMLParser&, const std::string& /*name*/,
                               const std::map<std::string, std::string>& /*attributes*/) {}
  virtual void didEndElement(XMLParser&, const std::string& /*name*/) {}
  virtual void foundCharacters(XMLParser&, std::string_view /*text*/) {}
  // A document type declaration begins (`name` is its root element's name);
  // a delegate that wants none calls abortParsing() here.
  virtual void didStartDocumentType(XMLParser&, const std::string& /*name*/) {}
  virtual void parseErrorOccurred(XMLParser&, const ErrorPtr&) {}
};

class XMLParser : public Object {
 public:
  // The platform's error domain for parse failures.
  static constexpr const char* kErrorDomain = "NSXMLParserErrorDomain";

  explicit XMLParser(std::string data) : data_(std::move(data)) {}
  std::string className() const override { return "NSXMLParser"; }

  const std::string& data() const { return data_; }
  // Held weakly: the delegate must outlive nothing here.
  void setDelegate(std::weak_ptr<XMLParserDelegate> delegate) { delegate_ = std::move(delegate); }
  // Parses the whole document; false (and parserError() set) on the first
  // error, or when parsed already or aborted.
  bool parse();
  // Stops at the next event; parse() then returns false.
  void abortParsing() { aborted_ = true; }
  const ErrorPtr& parserError() const { return error_; }

 private:
  std::string data_;
  std::weak_ptr<XMLParserDelegate> delegate_;
  bool parsed_ = false;
  bool aborted_ = false;
  ErrorPtr error_;
};

}  // namespace pf
