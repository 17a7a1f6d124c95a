#include "auth/SOAPObject.h"

namespace auth {

namespace {

// The properties are named "Header" and "Body"; their members carry a "_"
// so that the accessors can have the properties' names.
pf::rt::FieldInfo objectField(const char* name, pf::Value SOAPObject::*member) {
  pf::rt::FieldInfo field;
  field.name = name;
  field.kind = pf::rt::FieldKind::Object;
  field.typeCode = pf::rt::typeCodeFor(field.kind);
  field.get = [member](const pf::Object& o) -> pf::Value {
    const auto* self = dynamic_cast<const SOAPObject*>(&o);
    return self ? self->*member : pf::Value();
  };
  field.set = [member](pf::Object& o, const pf::Value& v) {
    auto* self = dynamic_cast<SOAPObject*>(&o);
    if (!self) return false;
    self->*member = v;
    return true;
  };
  return field;
}

}  // namespace

PF_FIELDS(SOAPObject, objectField("Header", &SOAPObject::Header_),
          objectField("Body", &SOAPObject::Body_))

}  // namespace auth
