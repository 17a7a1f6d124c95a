// SOAPObject — a SOAP request for the mapper's writer: its Header and Body
// each hold a model object, written as an element named after its class
// (ObjectMap::SOAPString). Register it (pf::rt::registerClass) like any model
// class; a subclass may add nothing the envelope writes.
#pragma once

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Runtime.h"

namespace auth {

class SOAPObject : public pf::Object {
  PF_CLASS(SOAPObject, pf::Object)

 public:
  const pf::Value& Header() const { return Header_; }
  void setHeader(pf::Value header) { Header_ = std::move(header); }
  const pf::Value& Body() const { return Body_; }
  void setBody(pf::Value body) { Body_ = std::move(body); }

  // The fields behind the properties "Header" and "Body" (any object).
  pf::Value Header_;
  pf::Value Body_;
};

}  // namespace auth
