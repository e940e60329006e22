// Leaks of the system's font library (fontconfig keeps its caches until the process ends) are not
// ours: the leak checker leaves them out of every GUI test binary.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
