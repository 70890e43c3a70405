// What reaches the serial line and what comes back from it, and the layout of
// the texts handed to the host, in the width this suite is built for.
#include "text_helpers.h"

#include "support/board_fixture.h"

#include "exports/channels.h"
#include "exports/names.h"
#include "exports/returned_text.h"

#include <cstdint>

namespace {

using line_test = board_test;

// The unit that a received byte becomes: the byte itself in pilote8, the
// byte sign-extended to 16 bits in pilote16.
char32_t received_unit(unsigned char b)
{
    return per_width<char32_t>(b, b < 0x80 ? b : 0xFF00u | b);
}

text received_text(const std::string& bytes)
{
    text t;
    for (unsigned char b : bytes)
        t += static_cast<text_char>(received_unit(b));
    return t;
}

TEST_F(line_test, reply_lines_end_only_at_the_bytes_cr_and_lf)
{
    struct { std::string reply; std::string line; int64_t value; } cases[] = {
        {"12\xB0\r", "12\xB0", 12},
        {"1\x8D" "2\r", "1\x8D" "2", 1},     // 0x8D is not CR
        {"3\x8A" "4\n", "3\x8A" "4", 3},     // 0x8A is not LF
        {"\x8D\x8A\x80\xFF" "5\r", "\x8D\x8A\x80\xFF" "5", 0},
        {"  \xA0" "7 \r", "\xA0" "7", 0},      // only 0x20 is trimmed
        {"\xB0" "12\r\n", "\xB0" "12", 0},
    };
    for (const auto& c : cases) {
        board.once("\r", c.reply);
        const text line = query(TX("EA0\r"));
        EXPECT_EQ(hex_units(line), hex_units(received_text(c.line))) << hex_bytes(c.reply);
        EXPECT_EQ(parse_number(line.c_str()), c.value) << hex_bytes(c.reply);
    }
}

TEST_F(line_test, ea_reads_a_reply_followed_by_a_high_byte)
{
    board.once("EA0\r", "12\xB0\r");
    EXPECT_EQ(ea(0), 12);
}

TEST_F(line_test, ea_channel_character_on_the_wire)
{
    struct { int32_t index; std::string wire8; std::string wire16; } cases[] = {
        {0, "EA0\r\r", "EA0\r\r"},
        {207, "EA\xFF\r\r", "EA\xFF\r\r"},       // code 255: the last shared byte
        {300, "EA\x5C\r\r", "EA\r\r"},           // code 0x15C
        {208, "EA\r", "EA\r\r"},                 // code 0x100: a zero character in pilote8 only
        {-49, "EA\xFF\r\r", "EA\r\r"},           // code -1
        {-48, "EA\r", "EA\r"},                   // code 0 in both
        {65488, "EA\r", "EA\r"},                 // code 0x10000: zero in both
        {65536, "EA0\r\r", "EA0\r\r"},           // code 0x10030
    };
    board.on("\r", "1\r");
    for (const auto& c : cases) {
        board.clear_received();
        const std::string& wire = per_width(c.wire8, c.wire16);
        EXPECT_EQ(ea(c.index), 1) << "index " << c.index;
        EXPECT_EQ(hex_bytes(sent(wire.size(), 300)), hex_bytes(wire)) << "index " << c.index;
    }
}

// The bytes of a returned text up to and including its terminator.
std::string raw_text(const text_char* p)
{
    size_t n = 0;
    while (p[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(p), (n + 1) * sizeof(text_char));
}

// The bytes a text of ISO-8859-1 characters has in the build, terminator
// included: one byte each in pilote8, two (little-endian) in pilote16.
std::string expected_raw(const std::string& latin1)
{
    std::string out;
    for (char c : latin1 + '\0') {
        out += c;
        if (text_width == 16)
            out += '\0';
    }
    return out;
}

TEST(returned_texts, have_the_width_of_the_build)
{
    struct { const char* what; const text_char* (*call)(); std::string latin1; } cases[] = {
        {"titre", titre, "Arduino 115200bps"},
        {"stdtitre", stdtitre, "Arduino"},
        {"detail", detail, "Pilote pour Arduino (115200bauds), par Varnotel, le 13 d\xE9" "cembre 2012"},
        {"stddetail", stddetail, "Arduino 2009, par Varnotel, le 14 ao\xFBt 2012"},
        {"cdetail", cdetail, "Arduino 2009, par Varnotel, le 14 ao\xFBt 2012"},
    };
    for (const auto& c : cases) {
        returned_text_rewind();
        EXPECT_EQ(hex_bytes(raw_text(c.call())), hex_bytes(expected_raw(c.latin1))) << c.what;
    }
    returned_text_rewind();
    EXPECT_EQ(raw_text(titre()).size(), per_width<size_t>(18, 36)) << "17 units and the zero unit";
}

TEST(returned_texts, start_at_even_offsets_in_pilote16)
{
    // Grown first, so that the buffer does not move between the three texts.
    returned_text_rewind();
    detail();
    returned_text_rewind();
    const auto* first = reinterpret_cast<const char*>(nea(1));   // "EA1", odd length
    const auto* second = reinterpret_cast<const char*>(neb(3));  // on the terminator of the first
    const auto* third = reinterpret_cast<const char*>(nead(6));
    EXPECT_EQ(second - first, 3 * text_width / 8);
    EXPECT_EQ(third - second, 7 * text_width / 8);
    for (const char* p : {first, second, third})
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % sizeof(text_char), 0u);
    EXPECT_EQ(hex_bytes(raw_text(reinterpret_cast<const text_char*>(third))), hex_bytes(expected_raw("EA0 monocar")));
}

}  // namespace
