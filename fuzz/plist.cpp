// Property lists: whatever the reader takes (binary or XML) is written again
// in its own format and in the other one, and reads back as the same value.
// Only two losses are allowed, both those of the XML form: dates keep whole
// seconds, and a date outside the years 0 to 9999 has no XML form (refused).
#include <cmath>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/PropertyList.h"

namespace {

// Whether the XML writer may refuse v: only for a date it cannot hold.
bool hasDateWithoutXmlForm(const pf::Value& v) {
  switch (v.kind()) {
    case pf::Value::Kind::Date: {
      const double since1970 =
          std::trunc(v.date().sinceReferenceDate()) + pf::Date::kReferenceDateOffset;
      return !(since1970 >= -62167219200.0 && since1970 <= 253402300799.0);
    }
    case pf::Value::Kind::Array:
      for (std::size_t i = 0; i < v.count(); ++i) {
        if (hasDateWithoutXmlForm(v.at(i))) return true;
      }
      return false;
    case pf::Value::Kind::Dictionary:
      for (const auto& [key, item] : *v.dictionaryRef()) {
        if (hasDateWithoutXmlForm(item)) return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  using pf::PlistFormat;
  using pf::PropertyList;
  const pf::Data bytes(data, data + size);
  pf::ErrorPtr error;
  PlistFormat format = PlistFormat::Xml;
  pf::Value v = PropertyList::read(bytes, &error, &format);
  if (v.isNil()) {
    fuzz::check(error != nullptr, "a failed property list read sets an error");
    return 0;
  }
  for (PlistFormat out :
       {format, format == PlistFormat::Xml ? PlistFormat::Binary : PlistFormat::Xml}) {
    pf::Data written = PropertyList::write(v, out, &error);
    if (written.empty()) {
      fuzz::check(
          out == PlistFormat::Xml && hasDateWithoutXmlForm(v),
          "a property list read can be written again", [&] {
            return std::string((error ? error->description() : "") + "\n" + fuzz::describe(v));
          });
      continue;
    }
    PlistFormat again = out;
    pf::Value back = PropertyList::read(written, &error, &again);
    fuzz::check(again == out, "a written property list reads as its format");
    const auto dates = out == PlistFormat::Xml ? fuzz::DateMatch::WholeSecondsTowardReference
                                               : fuzz::DateMatch::Exact;
    fuzz::check(fuzz::sameValue(v, back, dates),
                "property list read -> write -> read gives the same value",
                [&] { return std::string(fuzz::describe(v) + "\n---\n" + fuzz::describe(back)); });
  }
  return 0;
}
