// from_utf8 of pilote16 on any byte string. Well-formed UTF-8 must give the
// UTF-16 that GLib gives and encode back to the same bytes; anything else
// must still give well-formed UTF-16, so that no lone surrogate ever reaches
// a device path or a dialog.
#include "fuzz/harness.h"

#include <glib.h>

#include <cstring>

namespace {

bool well_formed_utf16(const text& t)
{
    for (size_t i = 0; i < t.size(); ++i) {
        const char16_t u = t[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 == t.size() || t[i + 1] < 0xDC00 || t[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bytes utf8 = bytes_from(data, size);
    const text got = from_utf8(utf8.c_str());

    FUZZ_CHECK(got.find(text_char(0)) == text::npos);
    FUZZ_CHECK(well_formed_utf16(got));

    const bytes back = to_system_bytes(got);
    if (g_utf8_validate(utf8.c_str(), -1, nullptr)) {
        glong n = 0;
        gunichar2* expected = g_utf8_to_utf16(utf8.c_str(), -1, nullptr, &n, nullptr);
        FUZZ_CHECK(expected != nullptr);
        FUZZ_CHECK(got.size() == static_cast<size_t>(n));
        FUZZ_CHECK(std::memcmp(got.data(), expected, got.size() * sizeof(char16_t)) == 0);
        g_free(expected);
        FUZZ_CHECK(back == utf8);
    } else {
        FUZZ_CHECK(g_utf8_validate(back.c_str(), static_cast<gssize>(back.size()), nullptr));
    }
    return 0;
}
