/*
 * Turns a Cocoa exception, an error object or a C#, JS or Lua failure into a crash record and
 * hands it to the crash handler. A factory stores name, reason, extras and perhaps a stack;
 * setCallStackSymbols can supply the stack later if none is held. Reporting goes through
 * packetCrashData, which picks a packer by category and then adds what all records share. The
 * static backtrace stands apart: it gives the calling thread's frames as numbered text lines, a
 * form the renumbering in setCallStackSymbols can read.
 */
#include "Zod/crash/ZodCustomizedException.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unicode/regex.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Zod/ZodConsoleLog.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/system/Threads.h"

namespace zod {
namespace customized {

// Trims spaces and tabs only (line ends stay).
std::string trimSpaces(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A frame line's "<digits><one white space>" prefix, as its UTF-16 length;
// 0 when the line has none.
std::int32_t framePrefixLength(const std::string& line) {
  // Compiled once and kept for the life of the process. If compilation fails the pointer stays
  // null, and every line then counts as having no prefix.
  static const icu::RegexPattern* pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    icu::RegexPattern* p =
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("^[0-9]+\\s"), 0, parseError, status);
    return U_SUCCESS(status) ? p : nullptr;
  }();
  if (!pattern) return 0;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(line);
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
  // lookingAt matches at the start without needing the whole line, so "12 app 0x10" gives 3: two
  // digits and one white space.
  if (U_FAILURE(status) || !matcher->lookingAt(status) || U_FAILURE(status)) return 0;
  const std::int32_t end = matcher->end(status);
  return U_SUCCESS(status) ? end : 0;
}

// The caller's dictionary copied entry by entry; nil when it is empty.
pf::Value copiedDictionary(const pf::Value& dictionary) {
  if (!dictionary.isDictionary() || dictionary.size() == 0) return {};
  pf::Value copy = pf::Value::dictionary();
  for (const std::string& key : dictionary.keys()) copy.set(key, dictionary.get(key));
  // An empty result becomes a plain empty value, so packetRecord's isDictionary test skips it.
  return copy.size() > 0 ? copy : pf::Value();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string valueText(const pf::Value& value) {
  if (value.isString()) return value.string();
  if (value.isNumber()) return value.stringValue();
  return value.description();
}

// Falls back to the symbol as given when it is not a mangled C++ name, such as a plain C function.
// The demangler allocates its result with malloc, hence free, which also accepts the null of a
// failed call.
std::string demangled(const char* symbol) {
  int status = 0;
  char* readable = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  std::string out = status == 0 && readable ? readable : symbol;
  std::free(readable);
  return out;
}

}  // namespace customized

// The base class stores an absent name or reason as an empty string, so the two flags keep absent
// apart from empty. The clock reading is multiplied by 1000 and truncated: 12.3456 becomes 12345.
ZodCustomizedException::ZodCustomizedException(std::uint64_t category, const std::optional<std::string>& name,
                                               const std::optional<std::string>& reason)
    : CrashException(name.value_or(""), reason.value_or("")),
      occurTime_(static_cast<std::int64_t>(std::trunc(pf::Clock::now() * 1000.0))),
      category_(category),
      hasName_(name.has_value()),
      hasReason_(reason.has_value()) {}

ZodCustomizedException::Ptr ZodCustomizedException::initWithCategory(std::uint64_t category,
                                                                     const std::optional<std::string>& name,
                                                                     const std::optional<std::string>& reason) {
  // The object must be owned by a shared_ptr, because packetCrashData calls shared_from_this.
  return std::make_shared<ZodCustomizedException>(category, name, reason);
}

void ZodCustomizedException::setExtras(const std::optional<std::string>& reasonText, const pf::Value& userInfo,
                                       const pf::Value& extra) {
  std::vector<std::string> lines;
  // A reason of white space alone is dropped. Otherwise only its outer spaces and tabs go, and
  // line ends are kept.
  if (reasonText && !pf::text::trim(*reasonText).empty()) lines.push_back(customized::trimSpaces(*reasonText));
  if (userInfo.isDictionary() && userInfo.size() > 0) lines.push_back(userInfo.description());
  // With neither a reason nor user info the earlier extraMessage stays, whereas extraInfo is
  // replaced on every call.
  if (!lines.empty()) extraMessage = std::move(lines);
  extraInfo = customized::copiedDictionary(extra);
}

ZodCustomizedException::Ptr ZodCustomizedException::exceptionWithNSException(
    const std::shared_ptr<const pf::ExceptionRecord>& exception, const std::optional<std::string>& reason,
    const pf::Value& extraInfo) {
  if (!exception) return nullptr;
  Ptr report = initWithCategory(kCategoryCocoa, exception->name, exception->reason);
  report->exception = exception;
  report->setExtras(reason, exception->userInfo, extraInfo);
  report->callStackReturnSymbols = exception->callStackSymbols;
  return report;
}

ZodCustomizedException::Ptr ZodCustomizedException::exceptionWithNSError(const pf::ErrorPtr& error,
                                                                         const std::optional<std::string>& reason,
                                                                         const pf::Value& extraInfo) {
  if (!error) return nullptr;
  // Domain and code become the name, so domain "Net" with code -5 reads "NSError(Net:-5)".
  Ptr report = initWithCategory(kCategoryCocoa,
                                pf::text::format("NSError(%s:%ld)", error->domain().c_str(),
                                                 static_cast<long>(error->code())),
                                error->localizedDescription());
  report->error = error;
  report->setExtras(reason, error->userInfo(), extraInfo);
  return report;
}

ZodCustomizedException::Ptr ZodCustomizedException::exceptionWithType(std::uint64_t category,
                                                                      const std::optional<std::string>& name,
                                                                      const std::optional<std::string>& reason,
                                                                      const Stack& callStack,
                                                                      const pf::Value& extraInfo) {
  // Either a name or a stack is enough. A stack that is present but empty passes this test and
  // simply adds no frames below.
  if (!name && !callStack) return nullptr;
  Ptr report = initWithCategory(category, name, reason);
  report->extraInfo = customized::copiedDictionary(extraInfo);
  if (callStack && !callStack->empty()) report->callStackReturnSymbols = *callStack;
  return report;
}

// The first stack wins: once frames are held, or when none are offered, nothing changes and false
// is returned.
bool ZodCustomizedException::setCallStackSymbols(const Stack& symbols, std::uint64_t skip) {
  if (!symbols || symbols->empty() || !callStackReturnSymbols.empty()) return false;
  // A skip that would remove every frame is ignored: three frames with skip 3 are all kept, since
  // a full stack tells more than none.
  if (skip == 0 || symbols->size() <= skip) {
    callStackReturnSymbols = *symbols;
    return true;
  }
  std::vector<std::string> frames;
  for (std::size_t i = skip; i < symbols->size(); ++i) {
    const std::string& line = (*symbols)[i];
    if (line.empty()) continue;
    // Only Cocoa lines are renumbered, so the remaining frames count from 0 again. With skip 2, "2
    // app main" at index 2 loses its "2 " and becomes "0 app main". Lines without a number, and
    // those of other categories, are kept as they are.
    const std::int32_t prefix = category_ == kCategoryCocoa ? customized::framePrefixLength(line) : 0;
    if (prefix > 0) {
      frames.push_back(std::to_string(i - skip) + " " +
                       pf::text::utf16SubstringFrom(line, static_cast<std::size_t>(prefix)));
    } else {
      frames.push_back(line);
    }
  }
  callStackReturnSymbols = std::move(frames);
  return true;
}

std::shared_ptr<ZodCrashData> ZodCustomizedException::packetRecord() {
  auto record = std::make_shared<ZodCrashData>();
  std::string message = hasReason_ ? reason : std::string();
  // Extras follow the reason inside brackets, one per line: reason "bad" with extras "a" and "b"
  // gives "bad", an empty line, then "***[a", a line break and "b]".
  if (!extraMessage.empty()) message += "\n\n***[" + customized::joined(extraMessage) + "]";
  record->setError(std::move(message));
  ZodCrashData::StringMap users;
  if (extraInfo.isDictionary()) {
    for (const std::string& key : extraInfo.keys()) users[key] = customized::valueText(extraInfo.get(key));
  }
  record->setUserMaps(std::move(users));
  if (!callStackReturnSymbols.empty()) record->setErrorStack(customized::joined(callStackReturnSymbols));
  return record;
}

std::shared_ptr<ZodCrashData> ZodCustomizedException::packetCocoaCrashData() {
  // A Cocoa report needs an exception, an error or a name to identify it; the other categories are
  // packed without this test.
  if (!exception && !error && !hasName_) return nullptr;
  return packetRecord();
}
std::shared_ptr<ZodCrashData> ZodCustomizedException::packetCSharpCrashData() { return packetRecord(); }
std::shared_ptr<ZodCrashData> ZodCustomizedException::packetJSCrashData() { return packetRecord(); }
std::shared_ptr<ZodCrashData> ZodCustomizedException::packetLuaCrashData() { return packetRecord(); }

// Builds the full record, or returns null for an unknown category or a Cocoa report with nothing
// to identify it. The category's packer supplies message, user values and stack; the fields set
// after the switch are common to all.
std::shared_ptr<ZodCrashData> ZodCustomizedException::packetCrashData() {
  std::shared_ptr<ZodCrashData> record;
  switch (category_) {
    case kCategoryCocoa: record = packetCocoaCrashData(); break;
    case kCategoryCSharp: record = packetCSharpCrashData(); break;
    case kCategoryJS: record = packetJSCrashData(); break;
    case kCategoryLua: record = packetLuaCrashData(); break;
    default:
      consoleLog(kConsoleInfo, "<INFO> Ruzar: Not support data to report, %lu, %s, %s",
                 static_cast<unsigned long>(category_), name.c_str(), reason.c_str());
      return nullptr;
  }
  if (!record) return nullptr;
  const ZodCrashData& shared = ZodCrashData::expData();
  record->setCustomizedException(true);
  // Throws std::bad_weak_ptr if this object is not owned by a shared_ptr.
  record->setExp(shared_from_this());
  record->setHandler("Customized Exception Handler");
  record->setTime(occurTime_);
  record->setType(name.empty() ? std::string("Error") : name);
  record->setAddress("");
  // This is the thread doing the packing, so call it on the thread the report should name.
  record->setCrashThread(static_cast<std::int32_t>(pf::system::currentThreadTid()));
  // The shared values win over the caller's on equal keys.
  ZodCrashData::StringMap users = record->userMaps();
  for (auto& [key, value] : shared.userMaps()) users[key] = value;
  record->setUserMaps(std::move(users));
  record->setSceneData(shared.sceneData());
  return record;
}

// A report that yields no record is not handed over, yet quit is still honoured.
void ZodCustomizedException::reportExceptionAndQuit(bool quit) {
  if (const std::shared_ptr<ZodCrashData> record = packetCrashData()) {
    ZodCrashHandler::sharedInstance().crashHapped(*record);
  }
  if (!quit) return;
  // Leave without running static destructors while other threads still
  // run: once the store's writes are done, the line is written and the
  // output flushed, and the process ends at once with status 0.
  ZodCrashHandler::sharedInstance().store().waitForPendingJobs();
  pf::log(pf::text::format("Application quit because of %s:%s", name.c_str(), reason.c_str()));
  std::fflush(nullptr);
  ::_exit(0);
}

// Must not be inlined: the return address read below has to be the one leading back to this
// function's caller. A depth of 0 asks for the maximum, and both depth and skip are capped at
// kMaxBacktraceFrames.
__attribute__((noinline)) std::vector<std::string> ZodCustomizedException::backtrace(std::uint64_t depth,
                                                                                   std::uint64_t skip) {
  const std::size_t wanted = depth == 0 ? kMaxBacktraceFrames : std::min<std::size_t>(depth, kMaxBacktraceFrames);
  const std::size_t skipped = std::min<std::size_t>(skip, kMaxBacktraceFrames);
  // Room for this function's own frame and whatever sits between it and
  // the unwinder (a sanitizer's interceptor): the caller's frame is found
  // by its return address.
  constexpr std::size_t kOwnFrames = 4;
  std::vector<void*> frames(wanted + skipped + kOwnFrames);
  const int count = std::max(::backtrace(frames.data(), static_cast<int>(frames.size())), 0);
  void* const caller = __builtin_extract_return_addr(__builtin_return_address(0));
  // If the caller's address is not among the first four frames, only the topmost frame is taken as
  // this function's own.
  std::size_t first = 1;
  for (std::size_t i = 0; i < std::min<std::size_t>(static_cast<std::size_t>(count), kOwnFrames); ++i) {
    if (frames[i] == caller) {
      first = i;
      break;
    }
  }
  // With the caller at index 1, skip 2 and depth 10, frames 3 to 12 are printed. A shorter stack
  // ends the range early, and a skip past its end gives an empty list.
  const std::size_t leading = first + skipped;
  const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(count), leading + wanted);
  std::vector<std::string> lines;
  for (std::size_t i = leading; i < end; ++i) {
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    Dl_info info{};
    std::string image = "???";
    std::string symbol;
    // The printed offset is measured from base: the nearest symbol's start if known, else the
    // image's load address, else the address itself, which makes the offset 0.
    std::uintptr_t base = address;
    if (::dladdr(frames[i], &info) != 0) {
      if (info.dli_fname && *info.dli_fname) {
        image = info.dli_fname;
        const auto slash = image.rfind('/');
        if (slash != std::string::npos) image = image.substr(slash + 1);
      }
      if (info.dli_sname && info.dli_saddr) {
        symbol = customized::demangled(info.dli_sname);
        base = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
      } else if (info.dli_fbase) {
        base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        symbol = pf::text::format("0x%llx", static_cast<unsigned long long>(base));
      }
    }
    if (symbol.empty()) symbol = pf::text::format("0x%llx", static_cast<unsigned long long>(base));
    // Numbering follows the lines already produced, so it starts at 0 whatever was skipped.
    // Address 0x1010 in a function main at 0x1000 of image app gives "0 app 0x0000000000001010
    // main + 16".
    std::string line = pf::text::format("%zu %s 0x%016llx %s + %llu", lines.size(), image.c_str(),
                                        static_cast<unsigned long long>(address), symbol.c_str(),
                                        static_cast<unsigned long long>(address - base));
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace zod
