// capture — arms the signal stage (Zod/signal/ZodSignalStage.h): maps its
// record buffers and working memory and names the raw-record folder
// (prepare), publishes the loaded-image list into its slot, and carries the
// crash handler's lines outside a crash to the SDK's console.
//
// Not async-signal-safe (it allocates and locks): never called from the
// handler, which reads only what this hands it. Any thread.
#pragma once

#include <string>

#include "Zod/signal/ZodSignalStage.h"

namespace zod::capture {

// Where lines outside a crash go (install, uninstall): the SDK's console
// once the crash handler sets it; until then standard error.
using LineSink = void (*)(int level, const char* line);
void setLineSink(LineSink sink);
// A line at `level` (stage::kLine*) through the sink; while a crash is being
// handled, or with no sink, the stage's own line on standard error.
void line(int level, const char* text);

// Maps the stage's memory (once) and notes the raw-record folder; the stack
// the stage needs is stage::stageStackNeed(). False when the memory cannot be
// mapped. Once or again (a new folder).
bool prepare(const std::string& folder);

// Publishes the loaded images (place, code end, machine, build id, path)
// for the crash path: at install and at each re-check, never at crash time.
void publishImages();

}  // namespace zod::capture
