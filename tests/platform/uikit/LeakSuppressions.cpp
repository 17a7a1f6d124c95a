// Fontconfig (under Pango) keeps its configuration and caches for the life
// of the process and frees them only in FcFini, which nothing calls at exit;
// LeakSanitizer would report them after every test that measures or draws
// text. They are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
