// The exported functions, defined from the export table. Each is an
// unmangled symbol with its table's calling convention; every call runs in
// the library's floating-point environment, whatever the host traps, and
// starts by rewinding the returned-text buffer, since the host may no longer
// use a text it was given before this call.
#include "exports/calling_convention.h"
#include "exports/channels.h"
#include "exports/fp_environment.h"
#include "exports/names.h"
#include "exports/returned_text.h"

#include <cstdio>

using text_result = const text_char*;

namespace {

// stdsad announces itself on standard output at every call.
void say_in_stdsad()
{
    const bytes line = to_system_bytes(TX("dans stdsad\n"));
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

#define EXPORT(symbol, convention, result, parameters, argument_bytes, body)                \
    extern "C" __attribute__((visibility("default"))) CALLING_CONVENTION(convention) result \
        export_##symbol parameters __asm__(#symbol);                                        \
    extern "C" __attribute__((visibility("default"))) CALLING_CONVENTION(convention) result \
        export_##symbol parameters                                                          \
    {                                                                                       \
        const fp_environment_guard fp_guard;                                                \
        returned_text_rewind();                                                             \
        return static_cast<result>(body);                                                   \
    }
#include "exports/exports.def"
#undef EXPORT
