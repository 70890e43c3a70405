// Bytes on the wire and numbers out of the answers, for the channel indices
// and values at the edges of their maps.
#include "link_support.h"

#include "exports/channels.h"

#include <climits>
#include <cmath>
#include <functional>

namespace {

using wire_test = board_test;

// Each case checks the exact bytes of one command. `ea` sends the character whose code is index +
// 48, so 9 gives '9' (57), while code 348 (0x15C) keeps only its low byte 0x5C at width 8. A code
// whose kept bits are all zero leaves the text empty, so 256 gives "EA\r" at width 8 and 65536
// does so at both widths.
TEST_F(wire_test, channel_commands_at_the_edges_of_their_maps)
{
    board.on("EA", "0\r");  // so that the "EA" commands are answered at once
    const double nan = std::nan("");
    // Prefix and value run together without a separator: "SA31\r" is "SA3" followed by the value
    // 1. For `sb`, a value other than 1 sends 0, even 65537, whose low 16 bits are 1.
    const struct {
        const char* what;
        std::function<void()> call;
        std::string bytes8, bytes16;  // as pilote8 and pilote16 send them
    } cases[] = {
        {"ea(9)", [] { ea(9); }, "EA9\r\r", "EA9\r\r"},
        {"ea(207): code 255", [] { ea(207); }, "EA\xff\r\r", "EA\xff\r\r"},
        {"ea(208): code 256", [] { ea(208); }, "EA\r", "EA\r\r"},
        {"ea(300): code 348", [] { ea(300); }, "EA\x5c\r\r", "EA\r\r"},
        {"ea(-49): code -1", [] { ea(-49); }, "EA\xff\r\r", "EA\r\r"},
        {"ea(65488): code 65536", [] { ea(65488); }, "EA\r", "EA\r"},
        {"ea(INT32_MAX): the code wraps", [] { ea(INT32_MAX); }, "EA/\r\r", "EA/\r\r"},
        {"ead(5)", [] { ead(5); }, "EA5\r\r", "EA5\r\r"},
        {"ead(8)", [] { ead(8); }, "K", "K"},
        {"ead(9)", [] { ead(9); }, "L", "L"},
        {"ead(10)", [] { ead(10); }, "M", "M"},
        {"ead(INT32_MIN)", [] { ead(INT32_MIN); }, "EA-2147483648\r\r", "EA-2147483648\r\r"},
        {"ead(INT32_MAX)", [] { ead(INT32_MAX); }, "EA2147483647\r\r", "EA2147483647\r\r"},
        {"eb(1)", [] { eb(1); }, "EB4\r", "EB4\r"},
        {"eb(2)", [] { eb(2); }, "EB7\r", "EB7\r"},
        {"eb(-1)", [] { eb(-1); }, "EB0\r", "EB0\r"},
        {"eb(INT32_MIN)", [] { eb(INT32_MIN); }, "EB0\r", "EB0\r"},
        {"sa(1, 0)", [] { sa(1, 0); }, "SA50\r", "SA50\r"},
        {"sa(2, INT32_MIN)", [] { sa(2, INT32_MIN); }, "SA6-2147483648\r", "SA6-2147483648\r"},
        {"sa(2, INT32_MAX)", [] { sa(2, INT32_MAX); }, "SA62147483647\r", "SA62147483647\r"},
        {"sad(0, -0.5)", [] { sad(0, -0.5); }, "SA3-1\r", "SA3-1\r"},
        {"sad(0, 0.49999999999)", [] { sad(0, 0.49999999999); }, "SA31\r", "SA31\r"},
        {"sad(2, NaN)", [nan] { sad(2, nan); }, "SA6-2147483648\r", "SA6-2147483648\r"},
        {"sb(1, 1)", [] { sb(1, 1); }, "SBB1\r", "SBB1\r"},
        {"sb(2, 1)", [] { sb(2, 1); }, "SBC1\r", "SBC1\r"},
        {"sb(0, 65537)", [] { sb(0, 65537); }, "SBA0\r", "SBA0\r"},
        {"sb(0, -1)", [] { sb(0, -1); }, "SBA0\r", "SBA0\r"},
        {"sb(4, 0)", [] { sb(4, 0); }, "SB00\r", "SB00\r"},
        {"sb(-1, 1)", [] { sb(-1, 1); }, "SB01\r", "SB01\r"},
    };
    for (const auto& c : cases) {
        const std::string& bytes = text_width == 8 ? c.bytes8 : c.bytes16;
        // Without this, the bytes of the previous case would be compared with this one's.
        board.clear_received();
        c.call();
        EXPECT_EQ(sent(bytes.size(), 300), bytes) << c.what;
    }
}

TEST_F(wire_test, answer_lines_become_ea_and_ead_readings)
{
    // `ea` keeps the low 16 bits as a signed number: 70000 - 65536 = 4464, and 32768 becomes
    // -32768. `ead` scales the whole number by 5/1024, so 32768 gives 160.0. "$" starts a
    // hexadecimal number and "%" a binary one; reading stops at the first character that is not a
    // digit, and no digits give 0.
    const struct { const char* answer; int32_t ea; double ead; } cases[] = {
        {"70000\r", 4464, 341.796875},  // ead keeps all 64 bits
        {"-512\r", -512, -2.5},
        {"$3FF\r", 1023, 4.9951171875},
        {"%1000000000\r", 512, 2.5},
        {"\t12\r", 12, 0.05859375},
        {"12abc\r", 12, 0.05859375},
        {"12\xb0\r", 12, 0.05859375},
        {"abc\r", 0, 0.0},
        {"- 5\r", 0, 0.0},
        {"1023\n", 1023, 4.9951171875},
        {"\r", 0, 0.0},
        {"32768\r", -32768, 160.0},
        {"-32769\r", 32767, -160.0048828125},
        {"65536\r", 0, 320.0},
        {"99999999999999999999\r", -1, 3.79212872629504e+16},  // wraps in 64 bits
        {"5267993464630784501\r", -19979, 2.57226243390175e+16},
    };
    for (const auto& c : cases) {
        // A one-time rule serves a single exchange, and `ea` and `ead` send the same command, so
        // the answer is armed again before the second call.
        board.once("EA0\r", c.answer);
        EXPECT_EQ(ea(0), c.ea) << c.answer;
        board.once("EA0\r", c.answer);
        // Exact comparison holds because 5/1024 is a binary fraction: 12 * 5 / 1024 is exactly
        // 0.05859375.
        EXPECT_EQ(ead(0), c.ead) << c.answer;
    }
}

TEST_F(wire_test, single_bytes_become_ead_volts_and_eb_states)
{
    // The raw byte is unsigned and scaled by 5/256: 0x80 gives 128 * 5 / 256 = 2.5, not a negative
    // voltage.
    const struct { int32_t index; const char* letter; unsigned char byte; double volts; } letters[] = {
        {6, "I", 0x00, 0.0},
        {8, "K", 0x01, 0.01953125},
        {9, "L", 0x7f, 2.48046875},
        {10, "M", 0x80, 2.5},
        {11, "N", 0xff, 4.98046875},
    };
    for (const auto& c : letters) {
        // The byte is waiting before the letter leaves, so the test does
        // not race the letter's time limit.
        board.send(std::string(1, static_cast<char>(c.byte)));
        // Stops the test on failure, since going on without the byte would bring back the race.
        ASSERT_TRUE(wait_waiting(1));
        board.clear_received();
        EXPECT_EQ(ead(c.index), c.volts) << c.letter;
        EXPECT_EQ(sent(1), c.letter);
    }

    // The state is whether the raw byte is nonzero, so the character '0' (0x30) counts as 1.
    const struct { unsigned char byte; int32_t state; } states[] = {
        {0x00, 0}, {0x01, 1}, {'0', 1}, {0xff, 1},
    };
    for (const auto& c : states) {
        // Built by length because a C string would lose the 0x00 byte. Index 3 is sent as "EB8".
        board.once("EB8\r", std::string(1, static_cast<char>(c.byte)));
        EXPECT_EQ(eb(3), c.state) << int(c.byte);
    }
}

}  // namespace
