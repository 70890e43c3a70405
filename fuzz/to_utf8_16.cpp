// The UTF-8 encoder of pilote16 behind to_utf8 (dialog texts) and
// to_system_bytes (device paths, standard output), on any sequence of
// UTF-16 units, lone surrogates included. Both must give the same bytes,
// always well-formed UTF-8; well-formed UTF-16 must give what GLib gives and
// decode back to the same units.
#include "fuzz/harness.h"

#include <glib.h>

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const text units = units_from(data, size);
    char* dialog = to_utf8(units.c_str());
    const bytes system = to_system_bytes(units);

    FUZZ_CHECK(dialog != nullptr);
    FUZZ_CHECK(system == dialog);
    FUZZ_CHECK(g_utf8_validate(dialog, -1, nullptr));

    const auto* utf16 = reinterpret_cast<const gunichar2*>(units.c_str());
    gchar* expected = g_utf16_to_utf8(utf16, static_cast<glong>(units.size()), nullptr, nullptr, nullptr);
    if (expected != nullptr) {  // GLib refuses lone surrogates
        FUZZ_CHECK(std::strcmp(dialog, expected) == 0);
        FUZZ_CHECK(from_utf8(dialog) == units);
        g_free(expected);
    }
    g_free(dialog);
    return 0;
}
