// Conversions of texts where they leave or enter the library.
#include "text/text.h"

#include "text/utf8.h"

#include <glib.h>

#include <cstring>
#include <new>

text_char char_from_code(int32_t code)
{
    // Truncation to the unit's width is the point: the low 8 or 16 bits.
    return static_cast<text_char>(static_cast<uint32_t>(code));
}

#if TEXT_WIDTH == 8

// A copy that cannot be allocated gives the empty string: nothing reaches
// the line, and the empty path does not open.
bytes to_line_bytes(const text& t)
{
    try {
        return t;
    } catch (const std::bad_alloc&) {
        return bytes();
    }
}

bytes to_system_bytes(const text& t) { return to_line_bytes(t); }

char* to_utf8(const text_char* t)
{
    if (t == nullptr)
        return g_strdup("");
    return utf8_from_latin9(t);
}

// Characters up to U+00FF come back as the byte of the same value, every
// other character as one "?". A lead byte that lacks its continuation bytes,
// a lone continuation byte and the bytes 0xF8-0xFF are dropped.
text from_utf8(const char* utf8)
{
    text out;
    if (utf8 == nullptr)
        return out;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8);
    const size_t n = std::strlen(utf8);
    auto is_continuation = [&](size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
    size_t i = 0;
    while (i < n) {
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            out += static_cast<text_char>(lead);
            i += 1;
        } else if (lead >= 0xC0 && lead <= 0xDF && i + 1 < n) {
            if (is_continuation(i + 1)) {
                const unsigned value = (lead & 0x1Fu) * 64u + (s[i + 1] & 0x3Fu);
                if (value == 0)
                    return out;  // the overlong C0 80 is a zero byte: the text ends
                out += value <= 0xFF ? static_cast<text_char>(value) : '?';
                i += 2;
            } else {
                out += '?';
                i += 1;
            }
        } else if ((lead >= 0xE0 && lead <= 0xEF && i + 2 < n) ||
                   (lead >= 0xF0 && lead <= 0xF7 && i + 3 < n)) {
            const size_t most = lead >= 0xF0 ? 3 : 2;
            out += '?';
            i += 1;
            for (size_t k = 0; k < most && is_continuation(i); ++k)
                i += 1;
        } else {
            i += 1;  // dropped
        }
    }
    return out;
}

#else  // TEXT_WIDTH == 16

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

}  // namespace

// A copy that cannot be allocated gives the empty string: nothing reaches
// the line, and the empty path does not open.
bytes to_line_bytes(const text& t)
{
    try {
        bytes out;
        out.reserve(t.size());
        for (text_char u : t)
            if (u <= 0xFF)
                out += static_cast<char>(u);
        return out;
    } catch (const std::bad_alloc&) {
        return bytes();
    }
}

bytes to_system_bytes(const text& t)
{
    try {
        return utf8_from_utf16(t.data(), t.size());
    } catch (const std::bad_alloc&) {
        return bytes();
    }
}

// GTK gets the empty text when the UTF-8 form cannot be allocated.
char* to_utf8(const text_char* t)
{
    if (t == nullptr)
        return g_strdup("");
    size_t n = 0;
    while (t[n] != 0)
        ++n;
    try {
        const bytes utf8 = utf8_from_utf16(t, n);
        auto* copy = static_cast<char*>(g_try_malloc(utf8.size() + 1));
        if (copy == nullptr)
            return g_strdup("");
        std::memcpy(copy, utf8.c_str(), utf8.size() + 1);
        return copy;
    } catch (const std::bad_alloc&) {
        return g_strdup("");
    }
}

// UTF-8 to UTF-16; code points above U+FFFF become surrogate pairs. Each
// malformed sequence (a bad lead byte, a missing or stray continuation byte,
// an overlong form, a surrogate code point, a value above U+10FFFF) becomes
// one U+FFFD, and decoding goes on at the next byte that could start a
// character; nothing past the terminator is read.
text from_utf8(const char* utf8)
{
    text out;
    if (utf8 == nullptr)
        return out;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8);
    size_t i = 0;
    while (s[i] != 0) {
        const unsigned char lead = s[i];
        size_t extra;
        char32_t cp;
        char32_t least;
        if (lead < 0x80) {
            out += static_cast<text_char>(lead);
            i += 1;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, cp = lead & 0x1Fu, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, cp = lead & 0x0Fu, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, cp = lead & 0x07u, least = 0x10000;
        } else {
            out += static_cast<text_char>(REPLACEMENT);
            i += 1;
            continue;
        }
        size_t k = 1;
        while (k <= extra && (s[i + k] & 0xC0) == 0x80) {  // stops at the terminator
            cp = (cp << 6) | (s[i + k] & 0x3Fu);
            ++k;
        }
        if (k <= extra || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += static_cast<text_char>(REPLACEMENT);
            i += k;
            continue;
        }
        i += k;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<text_char>(0xD800 + (cp >> 10));
            out += static_cast<text_char>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<text_char>(cp);
        }
    }
    return out;
}

#endif
