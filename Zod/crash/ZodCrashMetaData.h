// ZodCrashMetaData — one entry of the crash store's index: the record's hash
// (its key in the index), the name of its file, its time and two flags.
// Archived field by field (md5, file, time, hasNew, uplaoded) into a
// pf::KeyedArchiver archive. The store reads and changes entries only under
// its own lock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/runtime/Runtime.h"

namespace zod {

class ZodCrashMetaData : public pf::Object {
  PF_CLASS(ZodCrashMetaData, pf::Object)

 public:
  pf::Value md5;          // text: the record's hash
  pf::Value file;         // text: the record's file name in the store
  std::int64_t time = 0;  // ms since 1970: the record's first occurrence
  bool hasNew = false;    // holds occurrences not uploaded yet
  bool uplaoded = false;  // uploaded at least once (the stored name keeps its spelling)

  std::string md5Text() const { return md5.isString() ? md5.string() : std::string(); }
  std::string fileText() const { return file.isString() ? file.string() : std::string(); }

  // Never empty.
  pf::Data encodeData() const;
  // Empty data or a damaged archive: false with a log line. Fields the
  // archive lacks (or holds in another kind) keep their values.
  bool setEncodeData(const pf::Data& data);
};

}  // namespace zod
