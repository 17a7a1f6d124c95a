// BaseModel — the base of the records that carry the server's JSON through
// the app: plain in-memory objects whose field names are the JSON keys they
// come from and go to.
//
// A record class lists its fields with the runtime's PF_FIELDS table (see
// platform/runtime/Runtime.h): pf::Value members hold whatever is put in them
// unchanged (a number sent for a text field stays a number), native members
// (int32/int64/uint64/float/double/bool) convert. The fields are public
// members named after the keys; `record.token` is both getter and setter.
// Records are turned into page dictionaries with Wrapper::toDictionary
// (NSObject+Wrapper.h).
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Runtime.h"

namespace app {

class BaseModel : public pf::Object {
  PF_CLASS(BaseModel, pf::Object)

 public:
  // Fills the record from a server dictionary by field name: for each field
  // that the record's own class declares and the dictionary has, JSON null
  // sets the empty text "" (0 in a native number field), any other value is
  // set as it is (native number fields read text as a number: "12" is 12, a
  // text that is no number is 0). Missing keys leave their fields alone;
  // unknown keys are ignored; anything but a dictionary fills nothing.
  // Fields inherited from another record class are not filled.
  virtual BaseModel& initWithAttributes(const pf::Value& attributes);

  // The names of the fields that the record's own class declares, in
  // declaration order (inherited fields are not among them).
  std::vector<std::string> properties_aps() const;

 protected:
  // The fill of the category records: for each own field in declaration
  // order, a value that is missing, JSON null or the text "NULL" is skipped;
  // any other goes through the field's setter (rt::setValueForKey), so a
  // class's special setters decide what is kept.
  void fillSkippingNulls(const pf::Value& attributes);
};

}  // namespace app
