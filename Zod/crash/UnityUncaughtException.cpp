/*
 * Parses the text of a C# stack trace into frames with an ICU regular expression, keeps the frames
 * in the exception's user info and passes the exception on to the crash record. Parsing happens
 * once, when exceptionWithName builds the object; the printing methods read the frames back from
 * user info, and the printed text is cached under the exception's own lock. throwException fills
 * the shared record and publishes its values before it raises SIGABRT or saves the record, because
 * the signal path works from what was published.
 */
#include "Zod/crash/UnityUncaughtException.h"

#include <signal.h>
#include <unicode/regex.h>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodRuntime.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "platform/foundation/Text.h"

namespace zod {
namespace unity_bridge {

constexpr const char* kUnknownFile = "unknown file";
constexpr const char* kUnknownMethod = "unknown method";
constexpr const char* kFilenameUnknown = "<filename unknown>";

// A C# stack line: the method before its argument list, then the file and
// line after "[...] in " (Mono) or "(at " (Unity's own form).
const icu::RegexPattern* framePattern() {
  // Compiled once and kept for the life of the process. A failed compile is kept as null, and
  // matchStackTrace then finds no frames.
  static const icu::RegexPattern* pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    // Example: "Foo:Bar (int) (at Assets/A.cs:12)" gives method "Foo:Bar", file "Assets/A.cs" and
    // line "12". The file part is optional, so "Foo:Bar ()" alone matches too, with groups 2 and 3
    // unset.
    icu::RegexPattern* p = icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8("(\\S+)\\s*\\(.*?\\)\\s*(?:(?:\\[.*\\]\\s*in\\s|\\(at\\s*\\s*)(.*):(\\d+))?"),
        UREGEX_CASE_INSENSITIVE, parseError, status);
    return U_SUCCESS(status) ? p : nullptr;
  }();
  return pattern;
}

std::optional<std::string> group(icu::RegexMatcher& matcher, int index) {
  UErrorCode status = U_ZERO_ERROR;
  // A group that took no part in the match starts at -1; it becomes nullopt, which keeps a missing
  // file apart from an empty one.
  if (matcher.start(index, status) < 0 || U_FAILURE(status)) return std::nullopt;
  std::string out;
  matcher.group(index, status).toUTF8String(out);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

// The pattern's trailing white space can take in the line end after ")", so a whole match may hold
// line breaks that would split one frame over several printed lines.
std::string withoutLineBreaks(std::string text) {
  std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
  return text;
}

}  // namespace unity_bridge

UnityCrashSwitch& UnityCrashSwitch::current() {
  return *ZodRuntime::current().shared<UnityCrashSwitch>([] { return std::make_shared<UnityCrashSwitch>(); });
}

UnityUncaughtException::Ptr UnityUncaughtException::exceptionWithName(const std::optional<std::string>& name,
                                                                      const std::optional<std::string>& reason,
                                                                      const std::optional<std::string>& stackTrace) {
  // Shared ownership is required: throwException calls shared_from_this.
  auto exception = std::make_shared<UnityUncaughtException>(name.value_or(""), reason.value_or(""));
  exception->userInfo = pf::Value::dictionary({{"callStack", parseStackTrace(stackTrace)}});
  exception->category_ = "UnityUncaughtException";
  // The raw text is kept as well, since lines that fit no frame are lost in parsing.
  exception->orignalStacks_ = stackTrace.value_or("");
  return exception;
}

std::vector<UnityUncaughtException::StackMatch> UnityUncaughtException::matchStackTrace(
    const std::optional<std::string>& stackTrace) {
  std::vector<StackMatch> matches;
  const icu::RegexPattern* pattern = unity_bridge::framePattern();
  if (!stackTrace || stackTrace->empty() || !pattern) return matches;
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to this string without copying it, so the string has to outlive the
  // matcher.
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(*stackTrace);
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
  if (U_FAILURE(status)) return matches;
  while (matcher->find(status) && U_SUCCESS(status)) {
    StackMatch match;
    match.method = unity_bridge::group(*matcher, 1);
    match.file = unity_bridge::group(*matcher, 2);
    match.line = unity_bridge::group(*matcher, 3);
    matcher->group(status).toUTF8String(match.whole);
    matches.push_back(std::move(match));
  }
  return matches;
}

pf::Value UnityUncaughtException::parseStackTrace(const std::optional<std::string>& stackTrace) {
  pf::Value frames = pf::Value::array();
  for (StackMatch& match : matchStackTrace(stackTrace)) {
    const bool known = match.file && *match.file != unity_bridge::kFilenameUnknown;
    // Without a usable file the whole match stands in for the method, which keeps the argument
    // list. "Foo.Bar (String s) [0x00000] in <filename unknown>:0" becomes that full text as
    // method, "unknown file" as file and 0 as line.
    std::string method = !known ? unity_bridge::withoutLineBreaks(std::move(match.whole))
                                : match.method.value_or(unity_bridge::kUnknownMethod);
    frames.push(pf::Value::dictionary(
        {{"method", std::move(method)},
         {"file", known ? *match.file : std::string(unity_bridge::kUnknownFile)},
         {"lineNumber", pf::Value(match.line ? pf::text::integerValue(*match.line) : std::int64_t{0})}}));
  }
  return frames;
}

std::string UnityUncaughtException::printCallStack() const {
  pf::MutexLock lock(mutex_);
  // Empty means not printed yet, so a text given to setCallStack wins over the parsed frames. The
  // lock is held through the formatting, and simultaneous first callers get the same text.
  if (!callStack_.empty()) return callStack_;
  std::string text;
  const pf::Value frames = userInfo.get("callStack");
  for (std::size_t i = 0; i < frames.count(); ++i) {
    const pf::Value frame = frames.at(i);
    text += pf::text::format("%-2lu %-30s %-18s %s:%s\n", static_cast<unsigned long>(i),
                             frame.get("method").stringValue().c_str(), " ",
                             frame.get("file").stringValue().c_str(), frame.get("lineNumber").stringValue().c_str());
  }
  callStack_ = text;
  return text;
}

std::string UnityUncaughtException::printException() const {
  return name + " : " + reason + " \n" + printCallStack();
}

std::vector<std::string> UnityUncaughtException::callStackArray() const {
  std::vector<std::string> lines;
  // Built from the frames on each call; a text set with setCallStack has no effect here.
  const pf::Value frames = userInfo.get("callStack");
  for (std::size_t i = 0; i < frames.count(); ++i) {
    const pf::Value frame = frames.at(i);
    lines.push_back(frame.get("method").stringValue() + " " + frame.get("lineNumber").stringValue() + " " +
                    frame.get("file").stringValue());
  }
  return lines;
}

std::string UnityUncaughtException::callStack() const {
  pf::MutexLock lock(mutex_);
  // Returns the cache as it stands: empty until printCallStack has run on a stack with frames, or
  // a text was set.
  return callStack_;
}

void UnityUncaughtException::setCallStack(std::string text) {
  pf::MutexLock lock(mutex_);
  callStack_ = std::move(text);
}

void UnityUncaughtException::throwException() {
  ZodCrashData& record = ZodCrashData::expData();
  record.setExp(shared_from_this());
  record.setType(name);
  record.setError(reason);
  // The fatal path reads the exception from the pre-serialised values.
  record.publishValues();
  if (UnityCrashSwitch::current().autoThrow.load()) {
    ::raise(SIGABRT);
    // raise returns if a handler returns or the signal is ignored; the upload below belongs only
    // to the case with the switch off.
    return;
  }
  uploadCrash();
}

// Does not put this exception into the record; throwException has done that before it calls here.
void UnityUncaughtException::uploadCrash() {
  consoleLog(kConsoleInfo, "<INFO> Ruzar: upload the unity crash data");
  ZodCrashHandler::sharedInstance().crashHapped();
}

}  // namespace zod
