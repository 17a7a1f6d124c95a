// What the script engine, a shared library built without sanitizers, needs
// to run inside our sanitizer builds: engine settings under ThreadSanitizer
// (made before main) and suppressions scoped to the engine's library.
#pragma once

namespace pf::jsc_internal {

// Called when the engine starts; it links this unit into every program
// that uses the engine.
void adaptEngineToSanitizers();

}  // namespace pf::jsc_internal
