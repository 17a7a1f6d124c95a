// The sanitizers' default suppressions, one definition per program.
//
// The hooks are single global symbols: two libraries that each defined one
// could not be linked into the same program, so every suppression of the
// process lives here. Each names a prebuilt Debian library the sanitizers
// cannot see into; nothing of our own code is suppressed. pf_foundation asks
// the linker to keep this unit in every program (see its CMakeLists.txt).

// ThreadSanitizer.
// - JavaScriptCore: the engine's own threads synchronise through primitives
//   the sanitizer cannot see, so the calls it makes into the interceptors are
//   ignored; our native functions that the engine calls are still checked.
// - cpp-httplib (the loopback stand-ins): its thread pool's hand-offs and
//   function-local statics look like races from outside.
// - OpenSSL's socket writes (the TLS stand-ins): a descriptor number it wrote
//   to and that was closed since is seen as the same object as a file that
//   reuses the number on another thread.
// - fontconfig: Pango loads its configuration on a thread of its own
//   ("[pango] FcInit") and hands it over through GLib's futex locks, which
//   the sanitizer cannot see; the first text measured on another thread
//   then reads what that thread wrote.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libjavascriptcoregtk-4.1.so.0\n"
         "called_from_lib:libcpp-httplib.so.0.11\n"
         "race:libcpp-httplib.so.0.11\n"
         "race:libcrypto.so.3\n"
         "race:libfontconfig.so.1\n";
}

// LeakSanitizer.
// - JavaScriptCore maps its collector's heap itself, so engine objects
//   reachable only from there look leaked when the process ends.
// - fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjavascriptcoregtk-4.1.so.0\n"
         "leak:libfontconfig.so\n";
}
