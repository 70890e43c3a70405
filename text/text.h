// The text unit of the library and the conversions at its edges.
//
// The library is built twice from the same sources: TEXT_WIDTH 8 gives
// pilote8 (texts are ISO-8859-15 bytes), TEXT_WIDTH 16 gives pilote16 (texts
// are UTF-16 code units). Nothing outside text/ looks at TEXT_WIDTH: code
// works on text_char and the functions declared here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#ifndef TEXT_WIDTH
#error "TEXT_WIDTH must be defined to 8 or 16"
#endif

// TX("...") is a literal of the text unit. A character above ASCII is written
// as an escape of its code, which for the library's texts (é 0xE9, û 0xFB) is
// the same in ISO-8859-15 and in UTF-16: TX("s\xE9" "riel"), split so that
// the escape ends there. Escapes are taken as they stand whatever the
// compiler's execution character set (clang has UTF-8 only).
#if TEXT_WIDTH == 8
using text_char = char;
#define TX(literal) literal            // ISO-8859-15 bytes
#elif TEXT_WIDTH == 16
using text_char = char16_t;
#define TX(literal) u"" literal        // stored as UTF-16
#else
#error "TEXT_WIDTH must be 8 or 16"
#endif

constexpr int text_width = TEXT_WIDTH;

// A text: text_char units, never holding a zero unit; c_str() gives the
// zero-terminated form.
using text = std::basic_string<text_char>;

// A byte string for the operating system, the serial line or GTK.
using bytes = std::string;

// --- convert.cpp: the conversions where texts leave or enter the library ---

// The unit made of a code: its low 8 bits (pilote8) or 16 bits (pilote16).
// A received byte is passed as a signed 8-bit value, so in pilote16 the bytes
// 0x80-0xFF become the units 0xFF80-0xFFFF.
text_char char_from_code(int32_t code);

// The bytes written on the serial line: pilote16 keeps each unit up to 0xFF
// as one byte and leaves the others out. Empty when memory runs out.
bytes to_line_bytes(const text& t);

// The bytes handed to the system (device paths, standard output): the bytes
// as they stand (pilote8) or UTF-8 (pilote16). Empty when memory runs out.
bytes to_system_bytes(const text& t);

// UTF-8 for GTK, from a zero-terminated text; null gives "". pilote8 goes
// through g_convert from ISO-8859-15 and falls back on the bytes unconverted;
// pilote16 encodes the UTF-16 itself and gives "" when memory runs out. The
// caller releases the result with g_free().
char* to_utf8(const text_char* t);

// A text from UTF-8 given by GTK; null gives the empty text. pilote8 keeps
// U+0000-U+00FF as single bytes and writes "?" for other characters;
// pilote16 gives UTF-16, with U+FFFD for each malformed sequence.
text from_utf8(const char* utf8);

// --- format.cpp: numbers and spaces ---

// Signed decimal, "-" before a negative value, no leading zeros.
text decimal_text(int64_t value);

// Reads an answer line as a number: leading blanks, one sign, "$" hex,
// "%" binary, else decimal; wraps in 64 bits; 0 without digits or for null.
int64_t parse_number(const text_char* t);

// Removes leading and trailing spaces (0x20 only; tabs stay).
text trim_spaces(const text& t);
