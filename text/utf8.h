// UTF-8 from the two kinds of the libraries' texts, whatever width a program
// is built for: the text unit of each width converts its own kind, and
// pilote-diag, which loads either library, both.
#pragma once

#include <cstddef>
#include <string>

// ISO-8859-15 bytes (pilote8's texts), zero-terminated, through GLib's
// g_convert; the bytes unconverted when that fails. Never null: the caller
// releases the result with g_free().
char* utf8_from_latin9(const char* t);

// `count` UTF-16 units (pilote16's texts). A surrogate without its partner
// becomes U+FFFD, so the result is always well-formed UTF-8. Throws
// std::bad_alloc when memory runs out.
std::string utf8_from_utf16(const char16_t* units, size_t count);
