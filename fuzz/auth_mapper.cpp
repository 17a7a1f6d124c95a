// The authorisation SDK's object mapper on hostile input: JSON (through the
// platform's parser) into both JSON readers, text into the XML reader and the
// Base64 decoder, and whatever they build back out through the writers.
// Nothing may crash, leak or run away, however deep or cyclic the input.
#include "auth/NSObject+ObjectMap.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/runtime/Runtime.h"

namespace {

// A class with a property of every kind the mapper reads, nesting itself
// through a record, arrays of itself and a dictionary.
class FuzzNode : public pf::Object {
  PF_CLASS(FuzzNode, pf::Object)
 public:
  FuzzNode()
      : propertyArrayMap(pf::Value::dictionary(
            {{"items", "FuzzNode"}, {"ArrayOfFuzzNode", "FuzzNode"}, {"leaves", "FuzzLeaf"}})) {}
  pf::Value name, count, when, blob, tags, items, ArrayOfFuzzNode, leaves, child, meta,
      anything, description_mine, propertyArrayMap;
  std::int32_t n = 0;
  double ratio = 0;
  bool flag = false;
};

// A subclass, so the writers walk a superclass too.
class FuzzLeaf : public FuzzNode {
  PF_CLASS(FuzzLeaf, FuzzNode)
 public:
  pf::Value id;
  std::int64_t big = 0;
};

}  // namespace

PF_FIELDS(FuzzNode,
          PF_FIELD(name, Text),
          PF_FIELD(count, Number),
          PF_FIELD(when, Date),
          PF_FIELD(blob, Data),
          PF_FIELD(tags, Array),
          PF_FIELD(items, Array),
          PF_FIELD(ArrayOfFuzzNode, Array),
          PF_FIELD(leaves, Array),
          PF_RECORD_FIELD(child, FuzzNode),
          PF_FIELD(meta, Dict),
          PF_FIELD(anything, Object),
          PF_FIELD(description_mine, Text),
          PF_FIELD(propertyArrayMap, Dict),
          PF_FIELD(n, Int32),
          PF_FIELD(ratio, Double),
          PF_FIELD(flag, Bool))
PF_FIELDS(FuzzLeaf, PF_FIELD(id, Text), PF_FIELD(big, Int64))

namespace {

void writeBack(const std::shared_ptr<pf::Object>& object) {
  if (!object) return;
  (void)auth::ObjectMap::JSONString(*object);
  (void)auth::ObjectMap::XMLString(*object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  static const bool registered =
      (pf::rt::registerClass<FuzzNode>(), pf::rt::registerClass<FuzzLeaf>(), true);
  (void)registered;
  namespace om = auth::ObjectMap;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  pf::JSONReadOptions options;
  options.allowFragments = true;
  pf::Value json = pf::JSONSerialization::read(text, nullptr, options);
  if (!json.isNil()) {
    writeBack(om::objectOfClassFromJSON("FuzzNode", json));
    writeBack(om::objectOfClassFromJSON("FuzzLeaf", json));
    pf::Value items = om::arrayMapFromArray(json.isArray() ? json : pf::Value::array({json}),
                                            "FuzzLeaf");
    fuzz::check(items.isArray(), "the array reader gives an array");
    (void)om::arrayForObject(items);
  }

  writeBack(om::objectOfClassFromXML("FuzzNode", text));
  writeBack(om::objectOfClassFromXML("FuzzLeaf", text));

  pf::Data bytes = om::base64DataFromString(text);
  fuzz::check(bytes.size() <= size / 4 * 3 + 2, "Base64 gives at most three bytes per four letters");
  if (auto encoded = om::encodeBase64WithData(bytes)) {
    fuzz::check(om::base64DataFromString(*encoded) == bytes, "Base64 reads back what it writes");
  }
  return 0;
}
