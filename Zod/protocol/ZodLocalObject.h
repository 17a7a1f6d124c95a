// ZodLocalObject — base of every record the crash reporter keeps on disk
// (launch records, exception records and their parts, the server strategy).
// A record archives itself field by field through its class's field table
// (every field of the class and its superclasses under its own name; nil
// fields are left out) into a pf::KeyedArchiver archive. A field holding a
// record, or an array of records, is archived inside as a dictionary that
// names the record's class under "$class".
//
// Records are plain values: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/Value.h"
#include "platform/runtime/Runtime.h"

namespace zod {

class ZodLocalObject : public pf::Object {
  PF_CLASS(ZodLocalObject, pf::Object)

 public:
  // The key under which a nested record's dictionary names its class.
  static constexpr const char* kClassKey = "$class";

  // Kept with every record; the crash store keys records by their text hash
  // instead.
  std::int64_t md5 = 0;
  // Milliseconds since 1970 when the record was made or last written.
  std::int64_t time = 0;
  // Later occurrences merged into the record since its last upload.
  std::int32_t dcount = 0;
  // Byte length of the record's archived form.
  std::int64_t encLen = 0;

  // The archived form; encLen becomes its length (the archive itself holds
  // the value from before).
  pf::Data encodeData();
  // Restores the fields found in `data`; fields it lacks keep their values.
  // Empty data: false, nothing changes. A damaged archive: false (with a log
  // line); fields decoded before the fault keep their new values. On success
  // encLen is the length of `data`, the record's real archived size.
  bool setEncodeData(const pf::Data& data);

  // The record as a dictionary of its non-nil fields (nested records as
  // dictionaries with "$class"), and the reverse.
  pf::Value archiveDictionary() const;
  void restoreFromDictionary(const pf::Value& dict);
};

// Makes the record classes known by name (nested records are restored by
// class name). Idempotent, thread-safe.
void registerZodRecordClasses();

}  // namespace zod
