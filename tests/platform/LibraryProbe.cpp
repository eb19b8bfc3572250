// A module that the library tests load: it defines one function of its own.
#include <cstring>

extern "C" __attribute__((visibility("default"))) int hxProbeAnswer() { return 42; }

// Keeps the C library a dependency that defines a symbol the probe does not.
extern "C" __attribute__((visibility("default"))) size_t hxProbeLength(const char* text) { return std::strlen(text); }
