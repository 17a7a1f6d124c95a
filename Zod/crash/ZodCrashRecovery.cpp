/*
 * Turns the raw records left by a crashed run into stored crash records at a later start.
 * recoverPendingCrashes clears abandoned temporary files, gives legacy files their new name, lets
 * the store settle, then decodes the files in name order and passes each to
 * ZodCrashHandler::saveCrashData with the environment and settings recorded in it. decode first
 * collects the items and only then builds the ZodCrashData, because frames can be placed only once
 * the images are known. A file that does not decode is renamed, and one the store did not take
 * stays for another start.
 */
#include "Zod/crash/ZodCrashRecovery.h"

#include <cxxabi.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodModelBase.h"
#include "Zod/crash/UnityUncaughtException.h"
#include "Zod/crash/ZodBinaryImageCollector.h"
#include "Zod/crash/internal/ZodCrashCapture.h"
#include "Zod/crash/ZodRawRecordReader.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/crash/internal/ZodRegisterDataCollector.h"
#include "Zod/crash/ZodSigHandler.h"
#include "Zod/crash/ZodStackCollector.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/Images.h"
#include "platform/system/MachineContext.h"

namespace zod {
namespace {

namespace fs = std::filesystem;

// An image as the crashed run had it mapped. The addresses belong to that process and must not be
// read here; buildId holds raw bytes, not hex text.
struct RecordedImage {
  std::uint64_t header = 0;
  std::uint64_t codeEnd = 0;
  std::int64_t index = 0;
  std::uint16_t machine = 0;
  std::string buildId;
  std::string path;
};

// The frames are plain addresses of the crashed run. The flags say whether the thread was named,
// whether it crashed and whether its first address is exact.
struct RecordedThread {
  std::int64_t tid = 0;
  std::int64_t flags = 0;
  std::string name;
  std::vector<std::uint64_t> frames;
};

// A name that does not demangle is returned unchanged; "St13runtime_error" becomes
// "std::runtime_error". The result of __cxa_demangle is malloc memory, so it is released with free
// on both paths.
std::string demangled(const std::string& mangled) {
  int status = 0;
  char* text = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || text == nullptr) {
    std::free(text);
    return mangled;
  }
  std::string result(text);
  std::free(text);
  return result;
}

std::optional<std::vector<raw::Item>> nested(const raw::Item& item, std::string* error) {
  return raw::readItems(item.bytes, error);
}

// Fails only when the nested lists do not parse. An image without usable numbers is skipped and
// the others are kept, so one bad entry does not cost the whole crash.
bool readImages(const raw::Item& item, std::vector<RecordedImage>* out, std::string* error) {
  auto entries = nested(item, error);
  if (!entries) return false;
  for (const raw::Item& entry : *entries) {
    if (entry.tag != raw::kImage) continue;
    auto parts = nested(entry, error);
    if (!parts) return false;
    RecordedImage image;
    bool placed = false;
    for (const raw::Item& part : *parts) {
      if (part.tag == raw::kImageNumbers) {
        const auto n = raw::readNumbers(part);
        // A short list leaves placed false, and the image is then dropped after the loop.
        if (!n || n->size() < 4) continue;
        image.header = static_cast<std::uint64_t>((*n)[0]);
        image.codeEnd = static_cast<std::uint64_t>((*n)[1]);
        image.index = (*n)[2];
        image.machine = static_cast<std::uint16_t>((*n)[3]);
        placed = true;
      } else if (part.tag == raw::kImageUuid) {
        image.buildId.assign(part.bytes.substr(0, 64));
      } else if (part.tag == raw::kImagePath) {
        image.path.assign(part.bytes);
      }
    }
    if (placed && image.header != 0) out->push_back(std::move(image));
  }
  return true;
}

std::shared_ptr<const ZodMachImageInfo> imageInfo(const RecordedImage& r) {
  auto info = std::make_shared<ZodMachImageInfo>();
  info->name = r.path;
  const std::size_t slash = r.path.rfind('/');
  // "/data/app/libgame.so" gives "libgame.so"; a path without a slash is taken whole.
  info->sname = slash == std::string::npos ? r.path : r.path.substr(slash + 1);
  info->base = r.header;
  // The values are unsigned, so an end below the header would wrap to a huge size; it counts as 0
  // instead.
  info->size = r.codeEnd > r.header ? r.codeEnd - r.header : 0;
  if (!r.buildId.empty()) {
    // Only the first 16 bytes go into the uuid, so a 20-byte build id loses its last 4. A shorter
    // one is used as far as it goes.
    info->uuid = ZodBinaryImageCollector::zod_encode16(reinterpret_cast<const unsigned char*>(r.buildId.data()),
                                                       std::min<std::size_t>(r.buildId.size(), 16));
  }
  info->cpu = ZodBinaryImageCollector::cpuNameOfMachine(r.machine);
  info->index = static_cast<std::int32_t>(r.index);
  return info;
}

// Where an image of the crashed run lies in this process: the same file
// with the same build id, else nowhere (its frames keep base and offset).
class LiveImages {
 public:
  // Reads the images of this process once. Those without a build id are left out, since relocate
  // could not tell whether they are the same file.
  LiveImages() {
    for (const pf::system::LoadedImage& image : pf::system::loadedImages()) {
      const pf::system::ElfImageFacts facts = pf::system::readElfImage(image.header);
      if (!facts.buildId.empty()) live_.push_back({image.path, facts.buildId, image.header});
    }
  }
  // Moves an address by its offset in the image: with a recorded header of 0x1000, a live header
  // of 0x9000 and address 0x1234, the result is 0x9234. Both ends of the recorded range count as
  // inside.
  std::optional<std::uint64_t> relocate(const std::vector<RecordedImage>& recorded, std::uint64_t address) const {
    for (const RecordedImage& r : recorded) {
      const std::uint64_t end = r.codeEnd > r.header ? r.codeEnd : r.header;
      if (address < r.header || address > end || r.buildId.empty()) continue;
      for (const Live& l : live_) {
        // The path alone is not enough: after an update the same path holds other code, and the
        // offset would name a wrong function.
        if (l.path == r.path && l.buildId == r.buildId) return l.header + (address - r.header);
      }
      // The recorded image that covers the address settles the matter; with no live match the
      // search ends without a result.
      return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  struct Live {
    std::string path;
    std::string buildId;
    std::uint64_t header;
  };
  std::vector<Live> live_;
};

std::vector<std::uint64_t> framesOf(std::string_view bytes) {
  // Takes whole 8-byte words and at most 256 of them, so 30 bytes give 3 frames and the last 6
  // bytes are ignored. The copy uses memcpy because the bytes need not be aligned for 64-bit
  // reads.
  std::vector<std::uint64_t> frames(std::min<std::size_t>(bytes.size() / 8, 256));
  if (!frames.empty()) std::memcpy(frames.data(), bytes.data(), frames.size() * 8);
  return frames;
}

}  // namespace

// Returns null with a reason when the record is malformed. Items of different kinds may come in
// any order, since nothing is built before the loop ends; only the signal facts are required.
std::optional<ZodCrashRecovery::Recovered> ZodCrashRecovery::decode(std::string_view bytes, std::string* error) {
  auto items = raw::readRecord(bytes, error);
  if (!items) return std::nullopt;
  auto fail = [error](const std::string& why) -> std::optional<Recovered> {
    if (error) *error = why;
    return std::nullopt;
  };

  std::optional<std::vector<std::int64_t>> facts;
  std::optional<pf::system::MachineContext> context;
  std::vector<RecordedThread> threads;
  std::vector<RecordedImage> images;
  std::optional<std::string> exceptionType;
  std::string exceptionReason;
  std::optional<std::string> gameName;
  std::string gameReason;
  std::string gameStack;
  std::vector<std::uint64_t> exceptionFrames;
  std::vector<std::uint64_t> lateTerminateFrames;
  std::optional<std::vector<std::int64_t>> device;
  Recovered out;
  std::vector<std::string> sessionEvents;
  ZodCrashData::StringMap users;
  ZodCrashData::StringMap scenes;

  for (const raw::Item& item : *items) {
    switch (item.tag) {
      case raw::kSignalFacts:
        facts = raw::readNumbers(item);
        // This check lets the code below index the facts without testing the size again.
        if (!facts || facts->size() < raw::kFactCount) return fail("signal facts of a wrong size");
        break;
      case raw::kCrashContext:
        // The registers are copied as a raw structure, so a size other than this build's cannot be
        // read and the whole record is refused.
        if (item.bytes.size() != sizeof(pf::system::MachineContext)) return fail("registers of a wrong size");
        context.emplace();
        std::memcpy(&*context, item.bytes.data(), sizeof(pf::system::MachineContext));
        break;
      case raw::kThread: {
        // A thread item is an 8-byte id, 8 bytes of flags, a name field of fixed size and then 8
        // bytes per frame. With 40 bytes behind the head there are 5 frames; 41 bytes are refused.
        const std::size_t head = 16 + raw::kThreadNameSize;
        if (item.bytes.size() < head || (item.bytes.size() - head) % 8 != 0) return fail("thread of a wrong size");
        // framesOf would silently stop at 256, so a longer list is refused here before it is
        // called.
        if ((item.bytes.size() - head) / 8 > 256) return fail("thread with more than 256 frames");
        RecordedThread t;
        std::memcpy(&t.tid, item.bytes.data(), 8);
        std::memcpy(&t.flags, item.bytes.data() + 8, 8);
        const std::string_view name = item.bytes.substr(16, raw::kThreadNameSize);
        // The name ends at its first zero byte. When it fills the field there is none, find
        // returns npos, and min keeps the full length.
        t.name.assign(name.substr(0, std::min(name.find('\0'), name.size())));
        t.frames = framesOf(item.bytes.substr(head));
        threads.push_back(std::move(t));
        break;
      }
      case raw::kImages:
        if (!readImages(item, &images, error)) return std::nullopt;
        break;
      case raw::kEnvironment: {
        auto list = nested(item, error);
        if (!list) return std::nullopt;
        out.environment = ZodCrashEnvironment::read(*list, &out.cut);
        break;
      }
      case raw::kHandlerSettings: {
        auto list = nested(item, error);
        if (!list) return std::nullopt;
        out.settings = ZodCrashSettings::read(*list, &out.cut);
        break;
      }
      case raw::kRecordValues: {
        auto list = nested(item, error);
        if (!list) return std::nullopt;
        std::optional<std::string> key;
        for (const raw::Item& v : *list) {
          if (v.tag == raw::kSessionEvent) {
            sessionEvents.emplace_back(v.bytes);
          } else if (v.tag == raw::kUserKey || v.tag == raw::kSceneKey) {
            // A key is held until the next value arrives and is then cleared, so it serves one
            // value only. A value with no key before it is ignored, and a second key replaces the
            // first.
            key = std::string(v.bytes);
          } else if ((v.tag == raw::kUserValue || v.tag == raw::kSceneValue) && key) {
            // Values cut short are kept and also listed in cut, which recoverPendingCrashes logs.
            if (v.cut()) out.cut.push_back("value " + *key);
            (v.tag == raw::kUserValue ? users : scenes)[*key] = std::string(v.bytes);
            key.reset();
          } else if (v.tag == raw::kGameExceptionName) {
            gameName = std::string(v.bytes);
          } else if (v.tag == raw::kGameExceptionReason) {
            gameReason.assign(v.bytes);
          } else if (v.tag == raw::kGameExceptionStack) {
            gameStack.assign(v.bytes);
            if (v.cut()) out.cut.push_back("game-engine stack");
          }
        }
        break;
      }
      case raw::kPendingException: {
        auto list = nested(item, error);
        if (!list) return std::nullopt;
        for (const raw::Item& v : *list) {
          // The type is recorded in its mangled form and demangled here, because demangling
          // allocates memory, which a signal handler must not do.
          if (v.tag == raw::kExceptionType) exceptionType = demangled(std::string(v.bytes));
          if (v.tag == raw::kExceptionReason) {
            exceptionReason.assign(v.bytes);
            if (v.cut()) out.cut.push_back("exception reason");
          }
          if (v.tag == raw::kExceptionFrames) exceptionFrames = framesOf(v.bytes);
        }
        break;
      }
      case raw::kTerminateDuringCrash:
        if (item.bytes.size() % 8 != 0) return fail("terminate frames of a wrong size");
        lateTerminateFrames = framesOf(item.bytes);
        break;
      case raw::kDevice:
        device = raw::readNumbers(item);
        break;
      default: break;  // a later version's item
    }
  }
  if (!facts) return fail("no signal facts");
  const std::vector<std::int64_t>& f = *facts;
#if defined(__x86_64__)
  const bool sameArchitecture = f[raw::kArchitecture] == raw::kArchX86_64;
#else
  const bool sameArchitecture = f[raw::kArchitecture] == raw::kArchAarch64;
#endif
  // Registers of another architecture would be misread, so only they are given up; the rest of the
  // record is still used.
  if (!sameArchitecture) context.reset();
  out.stageNanos = f[raw::kStageNanos];
  out.handledCount = f[raw::kHandledCount];

  // The device figures of the crashed run.
  if (device && device->size() >= 7) {
    const auto& d = *device;
    // A negative figure is treated as not available and leaves the environment's value alone. The
    // same holds for the checks below.
    if (d[0] >= 0 && d[1] >= 0) {
      // Subtracts the second figure from the first and scales by 1024: 5000 and 2000 give 3072000.
      // Converting to double first keeps the subtraction from overflowing.
      out.environment.freeMemory = static_cast<float>((static_cast<double>(d[0]) - static_cast<double>(d[1])) * 1024.0);
    }
    if (d[2] >= 0) out.environment.freeSpace = static_cast<float>(d[2]);
    if (d[3] >= 0 && d[4] >= 0 && d[5] >= 0 && d[6] >= 0) {
      // The usage is the share of d[3] and d[5] in the sum of all four: 30 and 10 busy, with 10
      // and 50 for d[4] and d[6], give 40 of 100, so 40 percent. A sum of 0 gives 0 rather than a
      // division by zero.
      const double busy = static_cast<double>(d[3]) + static_cast<double>(d[5]);
      const double total = busy + static_cast<double>(d[6]) + static_cast<double>(d[4]);
      out.environment.cpuUsage = total > 0 ? static_cast<float>(busy / total * 100.0) : 0.0f;
    }
  }

  auto record = std::make_shared<ZodCrashData>();
  // Only the number and the code are filled in, for the naming call below. The names may point
  // into scratch, so it has to live until their last use in this function.
  siginfo_t info{};
  info.si_signo = static_cast<int>(f[raw::kSigNumber]);
  info.si_code = static_cast<int>(f[raw::kSigCode]);
  char scratch[48];
  const char* signalName = nullptr;
  const char* codeName = nullptr;
  signalAndCodeNames(&info, scratch, &signalName, &codeName);

  const auto count = f[raw::kHandledCount];
  const int handlerSignal = static_cast<int>(f[raw::kHandlerSignal]);
  const int sigNumber = static_cast<int>(f[raw::kSigNumber]);
  const int sigErrno = static_cast<int>(f[raw::kSigErrno]);
  const int sigCode = static_cast<int>(f[raw::kSigCode]);
  for (const std::string& event : sessionEvents) record->appendSessionEvent(event);
  record->setUserMaps(std::move(users));
  record->setSceneData(std::move(scenes));
  // A count above 1 means the handler ran more than once for this crash. The record is then
  // marked, its event text leaves out the SDK version, and the exception summary below is skipped.
  if (count <= 1) {
    record->appendSessionEvent(pf::text::format("sdk[%s] handle signal: %d info(%d, %d, %d)",
                                                ZodModelBase::kSdkVersion, handlerSignal, sigNumber,
                                                sigErrno, sigCode));
  } else {
    record->appendSessionEvent(
        pf::text::format("sdk handle signal: %d info(%d, %d, %d)", handlerSignal, sigNumber, sigErrno, sigCode));
    record->setCrashOnceMore(true);
  }

  record->setTime(f[raw::kTimeMs]);
  record->setHandler("Sig Handler");
  // The first match decides the type: a game-engine exception, then a pending C++ exception, then
  // the bare signal. When a reason is empty, the name of the signal code stands in for it.
  if (gameName) {
    // The game-engine exception raised SIGABRT itself: its type and reason
    // stay as they are, its stack is the printed C# stack.
    auto exception = std::make_shared<UnityUncaughtException>(*gameName, gameReason);
    exception->setCallStack(gameStack);
    record->setExp(exception);
    record->setType(*gameName);
    record->setError(gameReason.empty() ? std::string(codeName) : gameReason);
  } else if (exceptionType) {
    auto exception = std::make_shared<CrashException>(*exceptionType, exceptionReason);
    exception->callStackReturnAddresses = exceptionFrames;
    record->setExp(exception);
    // Gives for example "std::runtime_error(SIGABRT)". The type is part of the record's hash, so
    // another format would stop new crashes from merging with stored ones.
    record->setType(*exceptionType + "(" + signalName + ")");
    record->setError(exceptionReason.empty() ? std::string(codeName) : exceptionReason);
  } else {
    record->setType(signalName);
    record->setError(codeName);
  }
  // The width of 18 includes the "0x", so 0x1000 is written as 0x0000000000001000.
  record->setAddress(pf::text::format("%#018llx", static_cast<unsigned long long>(f[raw::kSigAddress])));
  record->setCrashThread(static_cast<std::int32_t>(f[raw::kCrashedTid]));
  if (count <= 1) {
    record->addLastExceptionInfo(pf::text::format("Exception Type: %s\nException Codes: %s at %s",
                                                  record->type().c_str(), record->error().c_str(),
                                                  record->address().c_str()));
  }

  // Frames placed in the recorded images; symbols where the image is loaded here too.
  ZodBinaryImageCollector imageList;
  // Uses the recorded images rather than this process's own, because the frame addresses fit only
  // the crashed run's layout.
  ZodBinaryImageCollector::ImageList list;
  for (const RecordedImage& r : images) list.push_back(imageInfo(r));
  imageList.setZodBinaryInfos(list);
  ZodStackCollector stacks(imageList);
  const auto liveImages = std::make_shared<LiveImages>();
  // An address is moved into this process before its symbol is looked up; 0 means no symbol, and
  // the frame keeps base and offset. The lambda holds its own copy of the images and a share of
  // liveImages, so it does not depend on these locals.
  stacks.setSymbolResolver([liveImages, images](std::uint64_t address, char* buffer) -> std::size_t {
    const auto here = liveImages->relocate(images, address);
    if (!here) return 0;
    return symbolLineForAddress(*here, buffer);
  });
  std::optional<std::string> processName = out.environment.processName;
  // Without a recorded process name, the file name of the first recorded image is used.
  if (!processName && !list.empty()) processName = list.front()->sname;
  stacks.setProcName(processName);

  // The exception's own frames, when its hook could take them.
  if (record->exp() && !exceptionFrames.empty()) {
    auto oc = std::make_shared<ZodThreadInfo>();
    oc->threadStacks = stacks.createAddrInfos(exceptionFrames);
    record->setOcThreadInfo(oc);
  }
  // A terminate while the crash was handled: the SDK's own crash stack.
  if (!lateTerminateFrames.empty()) {
    std::vector<std::string> lines;
    for (const auto& frame : stacks.createAddrInfos(lateTerminateFrames)) lines.push_back(frame->description());
    record->setSdkCrashCallStack(std::move(lines));
  }
  std::vector<std::shared_ptr<ZodThreadInfo>> infos;
  std::shared_ptr<ZodThreadInfo> crashed;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    const RecordedThread& t = threads[i];
    auto thread = std::make_shared<ZodThreadInfo>();
    // The index is the thread's position in the record, not its system id. The highlighted line,
    // the register text and the upload's threadName all use this number, so they must keep
    // agreeing.
    thread->threadIndex = static_cast<std::int32_t>(i);
    if (t.flags & raw::kThreadNamed) thread->threadName = t.name;
    thread->threadStacks = stacks.createAddrInfos(t.frames, (t.flags & raw::kThreadFirstExact) != 0);
    // If no thread carries this flag, crashed stays null and the registers are left out, but the
    // record is still built.
    if (t.flags & raw::kThreadCrashed) {
      thread->isCrashThread = true;
      crashed = thread;
      record->addLastExceptionInfo(pf::text::format("Highlighted Thread: %d", static_cast<int>(i)));
    }
    infos.push_back(std::move(thread));
  }
  std::vector<std::string> names;
  for (const auto& thread : infos) {
    for (std::string& name : thread->getAllShortNames()) {
      // Each name is kept once, in the order in which the threads first show it.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
  }
  record->setAllThreadInfos(infos);
  record->setCrashThreadInfo(crashed);
  record->setAllStackShortNames(std::move(names));
  imageList.collectBinaryInfos(processName, *record);
  // These are the names the include and exclude filters test. With neither an exception stack nor
  // a crashed thread the flag is not set here, and saveCrashData then skips both filters.
  if (const auto oc = record->ocThreadInfo()) {
    record->setCrashStackShortNames(oc->getAllShortNames());
    record->setHasCrashStackShortNames(true);
  } else if (crashed) {
    record->setCrashStackShortNames(crashed->getAllShortNames());
    record->setHasCrashStackShortNames(true);
  }
  // Needs the crashed thread for its index and a context that survived the architecture check.
  if (crashed && context) {
    // The selector read would look at this process's memory: never here.
    ZodRegisterDataCollector::sharedInstance().collectAllRegisterInfos(static_cast<std::uint32_t>(crashed->threadIndex),
                                                                       *context, false, *record);
  }
  out.record = std::move(record);
  return out;
}

namespace {

// The temporary name the crash path writes a raw record under before its
// rename: the record's name (".zod_raw_<pid>_<n>.zodraw") and ".tmp".
constexpr const char* kUnfinishedSuffix = ".tmp";

// Between prefix and suffix there must be two numbers joined by one underscore: "1234_2" passes,
// while "1234", "_2" and "1_2_3" do not. The strict form keeps other files in the folder from
// being deleted.
bool isUnfinishedRawRecordName(const std::string& name) {
  const std::string suffix = std::string(stage::kRawSuffix) + kUnfinishedSuffix;
  if (!name.starts_with(stage::kRawPrefix) || !name.ends_with(suffix)) return false;
  const std::string middle =
      name.substr(std::strlen(stage::kRawPrefix), name.size() - std::strlen(stage::kRawPrefix) - suffix.size());
  const auto underscore = middle.find('_');
  if (underscore == std::string::npos || underscore == 0 || underscore + 1 == middle.size()) return false;
  return std::all_of(middle.begin(), middle.end(), [](char c) { return c == '_' || (c >= '0' && c <= '9'); }) &&
         middle.find('_', underscore + 1) == std::string::npos;
}

// A raw record whose writer died before the rename: removed once the process
// that wrote it (its pid is in the name) is gone, never while it may still
// be writing.
void removeUnfinishedRawRecords(const fs::path& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // Reads the digits up to the underscore. The names must have passed isUnfinishedRawRecordName,
    // which guarantees the prefix that is skipped here.
    const long long pid = std::strtoll(name.c_str() + std::strlen(stage::kRawPrefix), nullptr, 10);
    // For kill, 0 and negative ids mean process groups, and a number above the range of pid_t
    // would be cut to some other id. This process's own files are left alone because it may still
    // be writing them.
    if (pid <= 0 || pid == ::getpid() || pid > std::numeric_limits<pid_t>::max()) continue;
    // Signal 0 only asks whether the process exists. ESRCH alone proves it is gone; with EPERM it
    // lives under another user, so the file stays. If the id now belongs to a new process, the
    // file waits for a later start.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ec;
    if (fs::remove(folder / name, ec)) {
      consoleLog(kConsoleWarn, "<WARN> Ruzar: removed unfinished raw crash record %s", name.c_str());
    }
  }
}

}  // namespace

// Returns how many records the store took; files that were filtered out, unreadable or not stored
// are not counted.
int ZodCrashRecovery::recoverPendingCrashes() {
  ZodCrashHandler& handler = ZodCrashHandler::sharedInstance();
  ZodFilePersistHandler& store = handler.store();
  std::error_code ec;
  const fs::path folder(store.folderPath());
  std::vector<std::string> names;
  std::vector<std::string> unfinished;
  // Names are only collected here, as the steps below delete and rename files, and an iterator
  // need not show such changes reliably. A folder that cannot be opened gives empty lists.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.ends_with(stage::kRawSuffix)) names.push_back(std::move(name));
    else if (isUnfinishedRawRecordName(name)) unfinished.push_back(std::move(name));
  }
  removeUnfinishedRawRecords(folder, unfinished);
  std::vector<fs::path> files;
  for (const std::string& name : names) {
    if (name.starts_with(stage::kRawPrefix)) {
      files.push_back(folder / name);
    } else if (name.starts_with(stage::kLegacyRawPrefix)) {
      // A raw record an earlier version left under the store's prefix: moved
      // to a name of the recovery's own before a sweep of the store can run.
      std::string own = stage::kRawPrefix + name.substr(std::strlen(stage::kLegacyRawPrefix));
      // A rename would replace an existing file and lose its crash, so "_1" is put before the
      // suffix until the name is free, as in "a" then "a_1" then "a_1_1".
      while (std::find(names.begin(), names.end(), own) != names.end()) {
        own.insert(own.size() - std::strlen(stage::kRawSuffix), "_1");
      }
      std::error_code moved;
      fs::rename(folder / name, folder / own, moved);
      // If the move failed, the file is still read in this run under its old name.
      files.push_back(folder / (moved ? name : own));
    }
  }
  // Directory order is unspecified. Sorting by name makes the order of saving repeatable, and with
  // it which of several equal crashes is stored first and which are merged into it.
  std::sort(files.begin(), files.end());
  // With nothing to recover, the store is neither loaded nor waited for, which keeps an ordinary
  // start short.
  if (files.empty()) return 0;
  // The index as stored, before anything is added to it. A version change
  // wipes the store instead, in the background: that wipe is done before a
  // record is saved, or it would take the records saved here with it.
  store.loadAllDatas();
  store.waitForPendingJobs();
  int saved = 0;
  for (const fs::path& path : files) {
    std::string error;
    std::optional<Recovered> recovered;
    const auto size = fs::file_size(path, ec);
    // A file whose size cannot be read is left in place for the next start.
    if (ec) continue;
    // Checked before reading, so an oversized file is never loaded into memory.
    if (size > raw::kMaxRecordSize) {
      error = "larger than any record";
    } else {
      std::ifstream in(path, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      recovered = decode(bytes, &error);
    }
    if (!recovered) {
      consoleLog(kConsoleError, "<ERROR> Ruzar: raw crash record %s does not decode (%s), set aside",
                 path.filename().c_str(), error.c_str());
      // Renamed rather than deleted, so its bytes stay on disk. The error code is not examined,
      // and the loop goes on with the next file either way.
      fs::rename(path, path.string() + stage::kRejectedSuffix, ec);
      continue;
    }
    for (const std::string& value : recovered->cut) {
      consoleLog(kConsoleWarn, "<WARN> Ruzar: crash value cut to fit the crash buffers: %s", value.c_str());
    }
    pf::UserDefaults& defaults = pf::UserDefaults::standard();
    // Set for every record that decodes, before saving, so the flag is there even when the filters
    // then drop the crash or the store fails.
    defaults.setBool("ZodDidCrashLastSession", true);
    defaults.synchronize();
    bool stored = false;
    // Passing the recorded values keeps this run's version, user and filters out of the old crash.
    // A null result means the record had no type or was filtered, which is told apart from a store
    // failure by the stored flag.
    const auto exp = handler.saveCrashData(*recovered->record, recovered->environment, recovered->settings, &stored);
    store.persistAllUserInfoDatas();
    // A record the filters dropped is gone by design; one the store could
    // not take stays for the next start.
    if (!exp || stored) fs::remove(path, ec);
    if (exp && stored) ++saved;
  }
  return saved;
}

void ZodCrashRecovery::publishImages() { capture::publishImages(); }

}  // namespace zod
