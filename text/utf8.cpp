/*
 * Turns ISO-8859-15 bytes into UTF-8 through GLib, and UTF-16 units by hand: surrogate pairs are
 * joined into one code point first, then each code point is appended as one to four bytes.
 */
#include "text/utf8.h"

#include <glib.h>

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

char* utf8_from_latin9(const char* t)
{
    char* utf8 = g_convert(t, -1, "UTF-8", "ISO-8859-15", nullptr, nullptr, nullptr);
    return utf8 != nullptr ? utf8 : g_strdup(t);
}

std::string utf8_from_utf16(const char16_t* units, size_t count)
{
    std::string out;
    // Enough for the worst case, so the appends never reallocate: a lone unit gives at most three
    // bytes, a pair four for its two units.
    out.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        char32_t u = units[i];
        if (is_high_surrogate(u) && i + 1 < count && is_low_surrogate(units[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The pair's second unit is then skipped.
            u = 0x10000 + ((u - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
            i += 1;
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            u = REPLACEMENT;
        }
        append_utf8(out, u);
    }
    return out;
}
