// The five conversions where texts leave or enter the library, in the width
// this suite is built for.
#include "text_helpers.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>

namespace {

struct g_free_deleter {
    void operator()(char* p) const { g_free(p); }
};
using utf8_result = std::unique_ptr<char, g_free_deleter>;

std::string utf8_of(const text_char* t) { return utf8_result(to_utf8(t)).get(); }

TEST(char_from_code, keeps_the_low_bits_of_the_unit_width)
{
    struct { int32_t code; unsigned unit8; unsigned unit16; } cases[] = {
        {48, 0x30, 0x30},
        {0xE9, 0xE9, 0xE9},
        {0x15C, 0x5C, 0x15C},      // ea(300): a backslash in pilote8 only
        {0x100, 0x00, 0x100},
        {0xFFFF, 0xFF, 0xFFFF},
        {0x10030, 0x30, 0x30},
        {0x10000, 0x00, 0x00},
        {-1, 0xFF, 0xFFFF},
        {-128, 0x80, 0xFF80},
        {INT32_MIN, 0x00, 0x00},
        {INT32_MAX, 0xFF, 0xFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<unit_value>(char_from_code(c.code)), per_width(c.unit8, c.unit16))
            << "code " << c.code;
}

TEST(char_from_code, sign_extends_received_bytes_in_pilote16)
{
    for (int b = 0; b < 256; ++b) {
        const auto received = static_cast<int8_t>(static_cast<uint8_t>(b));
        const unsigned expected = per_width<unsigned>(b, b < 0x80 ? b : 0xFF00u | b);
        EXPECT_EQ(static_cast<unit_value>(char_from_code(received)), expected) << "byte " << b;
    }
}

TEST(to_line_bytes, sends_byte_valued_units_as_they_stand)
{
    std::string all_bytes;
    for (int b = 1; b < 256; ++b)
        all_bytes += static_cast<char>(b);
    for (const std::string& s : {std::string("EA0\r\r"), std::string("SA3128\r"), all_bytes, std::string()})
        EXPECT_EQ(hex_bytes(to_line_bytes(to_text(s))), hex_bytes(s));
}

TEST(to_line_bytes, leaves_out_units_above_0xff)
{
    if (text_width != 16)
        GTEST_SKIP() << "pilote8 has no units above 0xFF";
    struct { text units; std::string line; } cases[] = {
        {units_text({'E', 'A', 0x15C, '\r', '\r'}), "EA\r\r"},
        {units_text({0x100, 0x1FF, 0xFF0D, 0xFF0A, 0xFFFF}), ""},
        {units_text({0xFF, 0x100, 0x80}), "\xFF\x80"},
        {units_text({'a', 0xD83D, 0xDE00, 'b'}), "ab"},  // a surrogate pair is dropped whole
        {units_text({0x20AC, '1', 0x0130, '2'}), "12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex_bytes(to_line_bytes(c.units)), hex_bytes(c.line)) << hex_units(c.units);
}

// Shared by to_system_bytes and to_utf8 in pilote16, which use one encoder.
struct encoding_case {
    text units;
    std::string utf8;
};

std::vector<encoding_case> utf16_cases()
{
    return {
        {units_text({}), ""},
        {units_text({'/', 'd', 'e', 'v'}), "/dev"},
        {units_text({0xE9}), "\xC3\xA9"},
        {units_text({0xFB}), "\xC3\xBB"},
        {units_text({0x7F, 0x80}), "\x7F\xC2\x80"},
        {units_text({0x7FF, 0x800}), "\xDF\xBF\xE0\xA0\x80"},
        {units_text({0x20AC}), "\xE2\x82\xAC"},
        {units_text({0xFFFF}), "\xEF\xBF\xBF"},
        {units_text({0xFF80}), "\xEF\xBE\x80"},                  // a received byte 0x80
        {units_text({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},      // U+1F600
        {units_text({0xD800, 0xDC00}), "\xF0\x90\x80\x80"},      // U+10000
        {units_text({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},      // U+10FFFF
        // Unpaired surrogates become U+FFFD, so the result is always UTF-8.
        {units_text({'a', 0xD800, 'b'}), "a\xEF\xBF\xBD" "b"},
        {units_text({0xDC00, 0xD800}), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {units_text({0xD800, 0xD800, 0xDC00}), "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {units_text({'x', 0xDBFF}), "x\xEF\xBF\xBD"},
    };
}

TEST(to_system_bytes, gives_the_bytes_in_pilote8_and_utf8_in_pilote16)
{
    if (text_width == 8) {
        // Paths and the console line keep the text's own bytes: "é" is 0xE9.
        for (const std::string& s : {std::string("/dev/ttyUSB0"), std::string("/tmp/dev\xE9"),
                                     std::string("\xA4\xFF\x80"), std::string("dans stdsad\n")})
            EXPECT_EQ(hex_bytes(to_system_bytes(to_text(s))), hex_bytes(s));
        return;
    }
    for (const encoding_case& c : utf16_cases())
        EXPECT_EQ(hex_bytes(to_system_bytes(c.units)), hex_bytes(c.utf8)) << hex_units(c.units);
}

TEST(to_utf8, converts_iso_8859_15_in_pilote8_and_utf16_in_pilote16)
{
    guarded_page page;
    if (text_width == 8) {
        struct { std::string latin9; std::string utf8; } cases[] = {
            {"", ""},
            {"Patience !", "Patience !"},
            {"Choix du connecteur s\xE9riel", "Choix du connecteur s\xC3\xA9riel"},
            {"\xA4", "\xE2\x82\xAC"},    // the euro sign of ISO-8859-15, not U+00A4
            {"\xA6\xA8\xB4\xB8", "\xC5\xA0\xC5\xA1\xC5\xBD\xC5\xBE"},
            {"\xBC\xBD\xBE", "\xC5\x92\xC5\x93\xC5\xB8"},
            {"\xFB\xFF", "\xC3\xBB\xC3\xBF"},
            {"a\rb", "a\rb"},
        };
        for (const auto& c : cases) {
            const text t = to_text(c.latin9);
            EXPECT_EQ(hex_bytes(utf8_of(page.place(t))), hex_bytes(c.utf8)) << hex_bytes(c.latin9);
        }
    } else {
        for (const encoding_case& c : utf16_cases())
            EXPECT_EQ(hex_bytes(utf8_of(page.place(c.units))), hex_bytes(c.utf8)) << hex_units(c.units);
    }
    EXPECT_EQ(utf8_of(nullptr), "");
}

// What the input dialog's entry can hand back, and what each build makes of
// it. Units are given as values; in pilote8 each is one byte.
struct decoding_case {
    std::string utf8;
    std::vector<char32_t> units8;
    std::vector<char32_t> units16;
};

constexpr char32_t R = 0xFFFD;  // pilote16's replacement for each bad sequence

const decoding_case decoding_cases[] = {
    {"", {}, {}},
    {"/dev/ttyUSB0", {'/', 'd', 'e', 'v', '/', 't', 't', 'y', 'U', 'S', 'B', '0'},
     {'/', 'd', 'e', 'v', '/', 't', 't', 'y', 'U', 'S', 'B', '0'}},
    // Well-formed characters.
    {"\xC3\xA9", {0xE9}, {0xE9}},
    {"\xC2\xA4", {0xA4}, {0xA4}},                          // U+00A4 comes back as 0xA4, as ISO-8859-1 would
    {"\xC2\x80\xC3\xBF", {0x80, 0xFF}, {0x80, 0xFF}},
    {"\xC5\x92", {'?'}, {0x152}},                          // two bytes, above 0xFF
    {"\xDF\xBF", {'?'}, {0x7FF}},
    {"\xE2\x82\xAC", {'?'}, {0x20AC}},                     // the euro sign
    {"\xEF\xBF\xBF", {'?'}, {0xFFFF}},
    {"\xF0\x9F\x98\x80", {'?'}, {0xD83D, 0xDE00}},         // U+1F600: a surrogate pair
    {"\xF4\x8F\xBF\xBF", {'?'}, {0xDBFF, 0xDFFF}},
    {"\xE2\x82\xAC\xE2\x82\xAC", {'?', '?'}, {0x20AC, 0x20AC}},
    // A 2-byte lead before something that is not a continuation byte.
    {"\xC3\x41", {'?', 'A'}, {R, 'A'}},
    {"\xC3\xC3\xA9", {'?', 0xE9}, {R, 0xE9}},
    // Overlong forms: pilote8 decodes them, pilote16 refuses them.
    {"\xC1\xBF", {0x7F}, {R, R}},
    {"a\xC0\x80" "b", {'a'}, {'a', R, R, 'b'}},            // decodes to a zero, which ends the text
    {"\xE0\x80\x80", {'?'}, {R}},
    // Longer leads: pilote8 writes one "?" and skips up to 2 or 3 continuation bytes.
    {"\xE2\x41\x42", {'?', 'A', 'B'}, {R, 'A', 'B'}},
    {"\xE2\x82\x41", {'?', 'A'}, {R, 'A'}},
    {"\xE2\x82\xAC\x82", {'?'}, {0x20AC, R}},
    {"\xF0\x9F\x98\x80\x41", {'?', 'A'}, {0xD83D, 0xDE00, 'A'}},
    {"\xED\xA0\x80", {'?'}, {R}},                          // a surrogate's code point
    {"\xF4\x90\x80\x80", {'?'}, {R}},                      // above U+10FFFF
    // Leads lacking the bytes they announce, at the end of the text.
    {"\xC3", {}, {R}},
    {"a\xC3", {'a'}, {'a', R}},
    {"\xE2\x82", {}, {R}},
    {"\xE2" "a", {'a'}, {R, 'a'}},
    {"\xF0\x9F\x98", {}, {R}},
    {"\xF0\x80\x80", {}, {R}},
    {"\xF7" "ab", {'a', 'b'}, {R, 'a', 'b'}},
    // Lone continuation bytes, and bytes that never start a character.
    {"\x80", {}, {R}},
    {"a\x80\xBF" "b", {'a', 'b'}, {'a', R, R, 'b'}},
    {"\xF8\x88\x80\x80\x80", {}, {R, R, R, R, R}},
    {"\xFE\xFF" "A", {'A'}, {R, R, 'A'}},
};

text text_of(const std::vector<char32_t>& values)
{
    text t;
    for (char32_t v : values)
        t += static_cast<text_char>(v);
    return t;
}

TEST(from_utf8, decodes_as_each_build_does)
{
    guarded_page page;
    for (const decoding_case& c : decoding_cases) {
        const text expected = text_of(per_width(c.units8, c.units16));
        EXPECT_EQ(hex_units(from_utf8(page.place(c.utf8))), hex_units(expected)) << hex_bytes(c.utf8);
    }
    EXPECT_EQ(from_utf8(nullptr), text());
}

TEST(from_utf8, never_yields_a_zero_unit)
{
    for (const decoding_case& c : decoding_cases)
        EXPECT_EQ(from_utf8(c.utf8.c_str()).find(text_char(0)), text::npos) << hex_bytes(c.utf8);
}

TEST(from_utf8, brings_back_what_to_utf8_gave_for_the_library_texts)
{
    for (const text_char* t : {TX("Choix du connecteur s\xE9" "riel"), TX("disponibles : |/dev/ttyUSB0"),
                               TX("Pilote pour Arduino (115200bauds), par Varnotel, le 13 d\xE9" "cembre 2012"),
                               TX("Arduino 2009, par Varnotel, le 14 ao\xFB" "t 2012")})
        EXPECT_EQ(hex_units(from_utf8(utf8_of(t).c_str())), hex_units(t));
}

}  // namespace
