// from_utf8 of pilote8 on any byte string GTK could hand over, well-formed
// or not. Well-formed UTF-8 is checked against GLib's own decoder: every
// character up to U+00FF comes back as the byte of that value, every other
// one as a single "?".
#include "fuzz/harness.h"

#include <glib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bytes utf8 = bytes_from(data, size);
    const text got = from_utf8(utf8.c_str());

    FUZZ_CHECK(got.find(text_char(0)) == text::npos);
    FUZZ_CHECK(got.size() <= utf8.size());

    if (g_utf8_validate(utf8.c_str(), -1, nullptr)) {
        text expected;
        for (const char* p = utf8.c_str(); *p != 0; p = g_utf8_next_char(p)) {
            const gunichar c = g_utf8_get_char(p);
            expected += c <= 0xFF ? static_cast<text_char>(c) : text_char('?');
        }
        FUZZ_CHECK(got == expected);
    }
    return 0;
}
