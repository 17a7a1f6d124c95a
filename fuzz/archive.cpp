// Keyed archives: whatever unarchives (a damaged archive must give an error,
// never a crash) archives again and unarchives to the same value, kinds,
// nil and null included.
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/KeyedArchiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  using pf::KeyedArchiver;
  const pf::Data bytes(data, data + size);
  pf::ErrorPtr error;
  pf::Value v = KeyedArchiver::unarchive(bytes, &error);
  if (error) {
    fuzz::check(v.isNil(), "a failed unarchive gives nil");
    return 0;
  }
  pf::Data written = KeyedArchiver::archive(v, &error);
  fuzz::check(!written.empty() && !error, "an unarchived value archives again", [&] {
    return std::string((error ? error->description() : "") + "\n" + fuzz::describe(v));
  });
  pf::Value back = KeyedArchiver::unarchive(written, &error);
  fuzz::check(!error, "an archive we wrote unarchives");
  fuzz::check(fuzz::sameValue(v, back), "unarchive -> archive -> unarchive gives the same value",
              [&] { return std::string(fuzz::describe(v) + "\n---\n" + fuzz::describe(back)); });
  return 0;
}
