/*
 * Turns the saved registers of a crashed thread into text for the crash record. The register dump,
 * laid out per architecture, is stored first. If the caller asks, the register of the second call
 * argument is then taken as a pointer to text, and up to 64 bytes from there are stored too. The
 * overload without a record works on ZodCrashData::expData().
 */
#include "Zod/crash/internal/ZodRegisterDataCollector.h"

#include <cstring>
#include <string>

#include "Zod/ZodRuntime.h"
#include "Zod/crash/ZodCrashData.h"
#include "platform/foundation/Text.h"

namespace zod {
namespace {

using ull = unsigned long long;

// The width 18 in %#018llx counts the 0x prefix and 16 digits, so 0x1f prints as
// 0x000000000000001f. A register holding zero gets no prefix and prints as 18 zeros.
std::string registerDump(std::uint32_t thread, const pf::system::MachineContext& c) {
  std::string text;
#if defined(__x86_64__)
  text += pf::text::format("\nThread %u crashed with X86 64 Thread State:\n", thread);
  text += pf::text::format("    rax: %#018llx    rbx: %#018llx    rcx: %#018llx    rdx: %#018llx\n",
                           ull{c.rax}, ull{c.rbx}, ull{c.rcx}, ull{c.rdx});
  text += pf::text::format("    rdi: %#018llx    rsi: %#018llx    rbp: %#018llx    rsp: %#018llx\n",
                           ull{c.rdi}, ull{c.rsi}, ull{c.rbp}, ull{c.rsp});
  text += pf::text::format("     r8: %#018llx     r9: %#018llx    r10: %#018llx    r11: %#018llx\n",
                           ull{c.r8}, ull{c.r9}, ull{c.r10}, ull{c.r11});
  text += pf::text::format("    r12: %#018llx    r13: %#018llx    r14: %#018llx    r15: %#018llx\n",
                           ull{c.r12}, ull{c.r13}, ull{c.r14}, ull{c.r15});
  text += pf::text::format("    rip: %#018llx    eflags: %#010x    cs: %#06x    fs: %#06x    gs: %#06x\n ",
                           ull{c.rip}, c.eflags, unsigned{c.cs}, unsigned{c.fs}, unsigned{c.gs});
#else
  text += pf::text::format("\nThread %u crashed with ARM 64 Thread State:\n", thread);
  static const char* const kLines[7] = {
      "     x0:  %#018llx    x1: %#018llx    x2: %#018llx     x3: %#018llx\n",
      "     x4:  %#018llx    x5: %#018llx    x6: %#018llx     x7: %#018llx\n",
      "     x8:  %#018llx    x9: %#018llx   x10: %#018llx    x11: %#018llx\n",
      "    x12: %#018llx    x13: %#018llx   x14: %#018llx    x15: %#018llx\n",
      "    x16: %#018llx    x17: %#018llx   x18: %#018llx    x19: %#018llx\n",
      "    x20: %#018llx    x21: %#018llx   x22: %#018llx    x23: %#018llx\n",
      "    x24: %#018llx    x25: %#018llx   x26: %#018llx    x27: %#018llx\n",
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // Seven rows of four cover x0 to x27: row 6 starts at c.x + 24. x28 is left over and shares a
  // row with fp and lr below, so a change to the row count must keep both parts in step.
  for (int line = 0; line < 7; ++line) {
    const std::uint64_t* x = c.x + line * 4;
    text += pf::text::format(kLines[line], ull{x[0]}, ull{x[1]}, ull{x[2]}, ull{x[3]});
  }
#pragma GCC diagnostic pop
  text += pf::text::format("    x28: %#018llx    fp: %#018llx    lr: %#018llx    \n", ull{c.x[28]}, ull{c.fp},
                           ull{c.lr});
  text += pf::text::format("    sp: %#018llx     pc: %#018llx    cpsr: %#010x\n ", ull{c.sp}, ull{c.pc}, c.cpsr);
#endif
  return text;
}

// The second integer argument travels in rsi on x86-64 and in x1 on ARM64; an Objective-C message
// send passes its selector there.
std::uint64_t selectorRegister(const pf::system::MachineContext& c) {
#if defined(__x86_64__)
  return c.rsi;
#else
  return c.x[1];
#endif
}

}  // namespace

ZodRegisterDataCollector& ZodRegisterDataCollector::sharedInstance() {
  return *ZodRuntime::current().shared<ZodRegisterDataCollector>(
      [] { return std::make_shared<ZodRegisterDataCollector>(); });
}

void ZodRegisterDataCollector::collectAllRegisterInfos(std::uint32_t thread,
                                                       const pf::system::MachineContext& context,
                                                       bool needCheckFirstLineOcMsg) const {
  collectAllRegisterInfos(thread, context, needCheckFirstLineOcMsg, ZodCrashData::expData());
}

void ZodRegisterDataCollector::collectAllRegisterInfos(std::uint32_t thread,
                                                       const pf::system::MachineContext& context,
                                                       bool needCheckFirstLineOcMsg, ZodCrashData& record) const {
  record.setRegisterDatas(registerDump(thread, context));
  // The register text is already stored at this point, so callers that skip the selector still get
  // the dump.
  if (!needCheckFirstLineOcMsg) return;
  // One byte more than is read: the zero at the end stops the string even when all 64 bytes are
  // text. A shorter text ends at its own first zero.
  char selector[65];
  std::memset(selector, 0, sizeof selector);
  // The register can hold any value at a crash, so it is not dereferenced directly; when the read
  // reports failure, the message data is not set.
  if (pf::system::readOwnMemory(selector, static_cast<std::uintptr_t>(selectorRegister(context)), 64)) {
    record.setObjcMsgData(" " + std::string(selector) + " ");
  }
}

}  // namespace zod
