// The uploads' context as the crash reporter's face provides it: the
// strategy side is the crash module's (ZodCrashModule), the stall counters
// are the shared stall configuration's (ZodBlockMonitorConfigManager). It
// holds nothing of its own: each call reaches the current runtime's module
// or configuration, made on first use, as the uploads did before they had a
// library of their own.
#pragma once

namespace zod {

// Installs that context in the current runtime. The crash module and the
// shared stall configuration call it when they are made.
void installCaptureUploadContext();

}  // namespace zod
