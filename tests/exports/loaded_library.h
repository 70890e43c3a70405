// A built library loaded as a host loads it, with every export reached
// through a pointer of its own calling convention, declared from the export
// table. Loaded once per process, with no display: the library then skips
// its two dialogs and port 0 stays closed.
#pragma once

#include "exports/calling_convention.h"
#include "text/text.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifndef PILOTE_LIBRARY
#error "PILOTE_LIBRARY must give the path of the library under test"
#endif

using text_result = const text_char*;

struct library_exports {
#define EXPORT(symbol, convention, result, parameters, argument_bytes, body) \
    result(CALLING_CONVENTION(convention) * symbol) parameters = nullptr;
#include "exports/exports.def"
#undef EXPORT
};

inline const library_exports& loaded()
{
    static const library_exports exports = [] {
        unsetenv("DISPLAY");
        void* handle = dlopen(PILOTE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", PILOTE_LIBRARY, dlerror());
            std::abort();
        }
        library_exports e;
#define EXPORT(symbol, ...)                                                  \
    e.symbol = reinterpret_cast<decltype(e.symbol)>(dlsym(handle, #symbol)); \
    if (e.symbol == nullptr) {                                               \
        std::fprintf(stderr, "%s: no export %s\n", PILOTE_LIBRARY, #symbol); \
        std::abort();                                                        \
    }
#include "exports/exports.def"
#undef EXPORT
        return e;
    }();
    return exports;
}
