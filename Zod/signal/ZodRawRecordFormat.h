// Handler context: everything declared here runs inside the fatal-signal
// handler (a caller buffer, no allocation, no lock).
//
// The raw crash record: its layout, and the writer the fatal-signal handler
// fills while the process dies. The reader of the next start is the crash
// library's (Zod/crash/ZodRawRecordReader.h).
//
// Layout (native byte order, the same machine reads it back):
//   header   magic "ZODRAW\0\1", version, header size, body length, a
//            64-bit FNV-1a checksum of the body
//   body     items: tag (16 bits), flags (16 bits), length (32 bits), bytes
// Items of the body: the signal facts (a row of 64-bit numbers), the
// crashed thread's registers, one item per thread (id, flags, name,
// frames), and the pre-serialised values the handler copied (images,
// environment, handler settings, record values, the pending exception),
// each itself a list of items. A value cut to fit carries kItemCut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zod::raw {

inline constexpr char kMagic[8] = {'Z', 'O', 'D', 'R', 'A', 'W', '\0', '\1'};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kItemHeaderSize = 8;
// No raw record is read past this size.
inline constexpr std::size_t kMaxRecordSize = 64u << 20;

// Flags of an item.
inline constexpr std::uint16_t kItemCut = 1;

// Tags of the body.
enum BodyTag : std::uint16_t {
  kSignalFacts = 1,
  kCrashContext = 2,
  kThread = 3,
  kImages = 4,
  kEnvironment = 5,
  kHandlerSettings = 6,
  kRecordValues = 7,
  kPendingException = 8,
  kDevice = 9,
  // The frames of a thread that ended in the terminate hook while the crash
  // was being handled (return addresses).
  kTerminateDuringCrash = 10,
};

// Positions in the signal facts.
enum SignalFact : int {
  kSigNumber, kSigErrno, kSigCode, kSigPid, kSigUid, kSigStatus, kSigAddress, kSigBand,
  kHandlerSignal, kHandledCount, kCrashOnceMore, kTimeMs, kCrashedTid, kStageNanos,
  kThreadCount, kExceptionPending, kArchitecture, kFactCount
};

// Flags of a thread item.
inline constexpr std::int64_t kThreadCrashed = 1;
inline constexpr std::int64_t kThreadSignalBlocked = 2;
inline constexpr std::int64_t kThreadNoAnswer = 4;
inline constexpr std::int64_t kThreadNamed = 8;
// The first frame is the interrupted instruction, not a return address.
inline constexpr std::int64_t kThreadFirstExact = 16;
inline constexpr std::size_t kThreadNameSize = 16;

// Architecture tags of the register item.
inline constexpr std::int64_t kArchX86_64 = 1;
inline constexpr std::int64_t kArchAarch64 = 2;

// Tags inside the nested lists.
enum ValueTag : std::uint16_t {
  // environment
  kEnvFirst = 100,  // kEnvFirst + position in ZodCrashEnvironment's text table
  kEnvExtraKey = 180,
  kEnvExtraValue = 181,
  kEnvNumbers = 182,  // a row of 64-bit numbers
  // handler settings
  kAttachLog = 200,
  kIncludeName = 201,
  kExcludeName = 202,
  kIncludeSet = 203,
  kExcludeSet = 204,
  kSettingsNumbers = 205,
  // record values
  kSessionEvent = 300,
  kUserKey = 301,
  kUserValue = 302,
  kSceneKey = 303,
  kSceneValue = 304,
  // the game-engine exception the shared record holds (name, reason,
  // printed stack)
  kGameExceptionName = 310,
  kGameExceptionReason = 311,
  kGameExceptionStack = 312,
  // pending exception
  kExceptionType = 400,
  kExceptionReason = 401,
  kExceptionFrames = 402,
  // images
  kImage = 500,
  kImageNumbers = 501,
  kImageUuid = 502,
  kImageCpu = 503,
  kImagePath = 504,
};

// Appends items into a fixed buffer; what does not fit is left out and
// marks the writer overflowed. Async-signal-safe.
class RawWriter {
 public:
  RawWriter(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  std::size_t size() const { return used_; }
  bool overflowed() const { return overflowed_; }
  char* data() { return buffer_; }
  std::size_t capacity() const { return capacity_; }
  void reset() {
    used_ = 0;
    overflowed_ = false;
  }
  // Drops what was written after `size` bytes.
  void rewind(std::size_t size) {
    if (size < used_) used_ = size;
  }

  // One item of raw bytes.
  bool item(std::uint16_t tag, const void* bytes, std::size_t size, std::uint16_t flags = 0);
  // A text item, cut at a UTF-8 character boundary to `limit` bytes (and to
  // what is left of the buffer, minus `reserve`); a cut item carries
  // kItemCut.
  bool text(std::uint16_t tag, std::string_view value, std::size_t limit = static_cast<std::size_t>(-1),
            std::size_t reserve = 0);
  bool numbers(std::uint16_t tag, const std::int64_t* values, std::size_t count);
  // Opens an item whose bytes follow; close() sets its length.
  std::size_t open(std::uint16_t tag, std::uint16_t flags = 0);
  void close(std::size_t opened);
  // Raw bytes inside an open item.
  bool append(const void* bytes, std::size_t size);

 private:
  char* buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  bool overflowed_ = false;
};

// The longest prefix of `text` that is at most `limit` bytes and ends on a
// UTF-8 character boundary.
std::size_t utf8Prefix(std::string_view text, std::size_t limit);

// The body's checksum.
std::uint64_t checksum(const char* bytes, std::size_t size);
// Writes the header for a body of `bodySize` bytes that follows it.
void writeHeader(char* header, const char* body, std::size_t bodySize);

}  // namespace zod::raw
