// XMLHelper — turns a Yoowa Pay reply into a flat map of element names to
// texts, one helper per reply.
//
// The rules are those the payment API's replies are read by: each piece of
// character data replaces the text kept so far (so text the parser hands over
// in several pieces keeps only its last piece); at the end of an element its
// name maps to that text, unless the text is exactly "\n" or the element is
// named "root"; the text is not reset between elements, so the enclosing
// element also gets an entry unless a line break comes right before its end
// tag. Nesting is ignored; a later element of the same name replaces an
// earlier one.
//
// A reply that is not well-formed XML, or that carries a document type
// declaration, gives an empty map: nothing of it is trusted. External
// entities are never loaded. Any thread; one thread at a time.
#pragma once

#include <string>

#include "app/pay/PayFields.h"

namespace app {

class XMLHelper {
 public:
  // Parses `bytes` at once, replacing what an earlier parse collected.
  void startParse(const std::string& bytes);
  // The element texts collected.
  const PayFields& getDict() const { return dictionary_; }

 private:
  PayFields dictionary_;
};

}  // namespace app
