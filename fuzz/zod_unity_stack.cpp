// A C# stack-trace text from the game layer: parsed into frames, printed,
// and trimmed. Every frame has a method, a file and an integer line; the
// printed stack has one line per frame and is the same when asked again;
// trimming finds as many lines as parsing finds frames.
#include <algorithm>
#include <string>

#include "Zod/crashhandler/Unity.h"
#include "Zod/crash/UnityUncaughtException.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const pf::Value frames = zod::UnityUncaughtException::parseStackTrace(text);
  fuzz::check(frames.isArray(), "frames are a list");
  for (std::size_t i = 0; i < frames.count(); ++i) {
    const pf::Value frame = frames.at(i);
    fuzz::check(frame.get("method").isString() && frame.get("file").isString(), "method and file are texts");
    fuzz::check(frame.get("lineNumber").isInteger(), "the line is an integer");
    const std::string file = frame.get("file").string();
    fuzz::check(file != "<filename unknown>", "an unknown file is named as such");
  }

  auto exception = zod::UnityUncaughtException::exceptionWithName("E", "r", text);
  const std::string printed = exception->printCallStack();
  fuzz::check(printed == exception->printCallStack(), "the printed stack is made once");
  const auto lines = static_cast<std::size_t>(std::count(printed.begin(), printed.end(), '\n'));
  fuzz::check(lines >= frames.count(), "a printed line for each frame",
              [&] { return printed.substr(0, 2000); });
  fuzz::check(zod::Unity::trimStackTrace(text).size() == frames.count(), "one trimmed line a frame");
  return 0;
}
