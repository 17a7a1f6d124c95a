// JSON: whatever the reader takes, the writer writes, and the text written
// reads back as the same value (kinds included), compact and pretty.
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/JSONSerialization.h"

// Reads the input once, then writes the value and reads it back in two rounds, compact first and
// pretty second, each compared with the value first read. Input the reader refuses ends the run
// once its error has been checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  using pf::JSONSerialization;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pf::JSONReadOptions readOptions;
  // Lets a bare top-level value such as 12 through; the writer below is given the same option
  // because the value need not be an array or object.
  readOptions.allowFragments = true;
  pf::ErrorPtr error;
  pf::Value v = JSONSerialization::read(text, &error, readOptions);
  // Nil stands for failure here, so a top-level null has to arrive as something other than nil or
  // come with an error.
  if (v.isNil()) {
    fuzz::check(error != nullptr, "a failed JSON read sets an error");
    return 0;
  }
  for (bool pretty : {false, true}) {
    pf::JSONWriteOptions writeOptions;
    writeOptions.allowFragments = true;
    writeOptions.pretty = pretty;
    std::string written = JSONSerialization::write(v, &error, writeOptions);
    fuzz::check(!written.empty(), "a value read from JSON can be written",
                [&] { return std::string(error ? error->description() : fuzz::describe(v)); });
    pf::Value back = JSONSerialization::read(written, &error, readOptions);
    fuzz::check(fuzz::sameValue(v, back), "JSON read -> write -> read gives the same value",
                [&] { return std::string(written.substr(0, 2000)); });
  }
  return 0;
}
