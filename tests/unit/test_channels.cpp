// What each channel operation sends on the wire and what it makes of the
// board's answer.
#include "support/board_fixture.h"

#include "exports/channels.h"

#include <cmath>
#include <fenv.h>
#include <functional>

namespace {

using channel_test = board_test;

// One row of the table below. The call is held as a function so that it runs only once the board's
// record has been cleared for that row.
struct wire_case {
    const char* what;
    std::function<void()> call;
    std::string bytes;  // what must leave on the line
};

TEST_F(channel_test, commands_leave_as_these_bytes)
{
    // The rows fix how an index becomes a character. ea adds it to '0', so 10 gives ':' and -48
    // gives the zero character, which ends the text early. ead sends one letter counted from 'C'
    // for 6, 7 and 11 (7 gives 'J'), but a decimal line for 12 and -1. sb sends 1 only for the
    // value 1; 2 goes out as 0.
    const wire_case cases[] = {
        {"ea(0)", [] { ea(0); }, "EA0\r\r"},
        {"ea(10)", [] { ea(10); }, "EA:\r\r"},
        {"ea(-48) cut short by the zero character", [] { ea(-48); }, "EA\r"},
        {"ead(7)", [] { ead(7); }, "J"},
        {"ead(6)", [] { ead(6); }, "I"},
        {"ead(11)", [] { ead(11); }, "N"},
        {"ead(12)", [] { ead(12); }, "EA12\r\r"},
        {"ead(-1)", [] { ead(-1); }, "EA-1\r\r"},
        {"eb(0)", [] { eb(0); }, "EB2\r"},
        {"eb(3)", [] { eb(3); }, "EB8\r"},
        {"eb(5)", [] { eb(5); }, "EB0\r"},
        {"sa(0, 128)", [] { sa(0, 128); }, "SA3128\r"},
        {"sa(0, -5)", [] { sa(0, -5); }, "SA3-5\r"},
        {"sa(3, 255)", [] { sa(3, 255); }, "SA9255\r"},
        {"sad(1, 100.4)", [] { sad(1, 100.4); }, "SA5100\r"},
        {"sb(0, 1)", [] { sb(0, 1); }, "SBA1\r"},
        {"sb(3, 0)", [] { sb(3, 0); }, "SBD0\r"},
        {"sb(5, 1)", [] { sb(5, 1); }, "SB01\r"},
        {"sb(1, 2)", [] { sb(1, 2); }, "SBB0\r"},
        {"sb(9, 1) beyond the state table", [] { sb(9, 1); }, "SB01\r"},
        {"sb(INT32_MIN, 1)", [] { sb(INT32_MIN, 1); }, "SB01\r"},
    };
    for (const wire_case& c : cases) {
        // Without this, bytes of the previous row would be compared with this one's.
        board.clear_received();
        c.call();
        EXPECT_EQ(sent(c.bytes.size(), 300), c.bytes) << c.what;
    }
}

TEST_F(channel_test, sa_beyond_its_pins_sends_nothing_and_still_halves)
{
    // The result is the value halved toward zero, pin or no pin: 255 gives 127 and -3 gives -1,
    // not -2.
    EXPECT_EQ(sa(4, 255), 127);
    EXPECT_EQ(sa(-1, -3), -1);
    EXPECT_EQ(sa(0, 1), 0);
    // Read after all three calls, so one comparison also shows that indexes 4 and -1 sent nothing.
    EXPECT_EQ(sent(5), "SA31\r") << "only index 0 has a pin here";
}

TEST_F(channel_test, ea_keeps_the_low_16_bits_of_the_reading)
{
    // The low 16 bits are taken as signed: 65535 is 0xFFFF, hence -1, and 70000 - 65536 = 4464.
    struct { const char* answer; int32_t value; } cases[] = {
        {"1023\r", 1023}, {"65535\r", -1}, {"70000\r", 4464}, {"  512  \r\n", 512}, {"-12\r", -12},
    };
    for (const auto& c : cases) {
        board.once("EA0\r", c.answer);
        EXPECT_EQ(ea(0), c.value) << c.answer;
    }
}

TEST_F(channel_test, ead_scales_lines_by_1024_and_bytes_by_256)
{
    // A line reading is value * 5 / 1024, so 1023 gives 4.9951171875; a letter's byte is value * 5
    // / 256, so 255 gives 4.98046875.
    board.once("EA0\r", "1023\r");
    EXPECT_DOUBLE_EQ(ead(0), 4.9951171875);
    board.once("EA1\r", "512\r");
    EXPECT_DOUBLE_EQ(ead(1), 2.5);
    board.send("\xff");  // already waiting, so the test does not race the letter's limit
    EXPECT_DOUBLE_EQ(ead(6), 4.98046875);
    EXPECT_DOUBLE_EQ(ead(7), 2.5) << "no answer gives the byte 128";
}

TEST_F(channel_test, eb_is_one_for_any_nonzero_byte)
{
    // The string is built by length because a "\0" literal would convert to an empty one, which is
    // no answer at all.
    board.once("EB2\r", std::string(1, '\0'));
    EXPECT_EQ(eb(0), 0);
    board.once("EB4\r", "\x01");
    EXPECT_EQ(eb(1), 1);
    board.once("EB7\r", "\x80");
    EXPECT_EQ(eb(2), 1);
    EXPECT_EQ(eb(3), 0) << "silent board";
}

TEST_F(channel_test, sb_stores_the_low_16_bits_and_rsb_reads_them_back)
{
    // The stored states outlive a single call, so index 2 reads 0 here only after a clear.
    output_state_clear();
    EXPECT_EQ(rsb(2), 0);
    EXPECT_EQ(sb(5, 1), 1);
    EXPECT_EQ(rsb(5), 1);
    // The state keeps 65537 & 0xFFFF = 1, yet the line gets SBB0: the whole value is compared with
    // 1, not its low 16 bits.
    EXPECT_EQ(sb(1, 65537), 1);
    EXPECT_EQ(sb(2, -1), -1);
    EXPECT_EQ(rsb(2), -1);
    EXPECT_EQ(sb(8, 70000), 4464);
    EXPECT_EQ(sb(9, 1), 0) << "no state beyond index 8";
    EXPECT_EQ(rsb(9), 0);
    EXPECT_EQ(rsb(-1), 0);
    EXPECT_EQ(rsb(INT32_MIN), 0);
    // Five commands of five bytes; sb(9, 1) is still sent although it stores nothing.
    EXPECT_EQ(sent(25), "SB01\rSBB0\rSBC0\rSB00\rSB01\r");
}

TEST(channels, read_backs_of_analog_outputs_are_zero)
{
    EXPECT_EQ(rsa(0), 0);
    EXPECT_EQ(rsa(INT32_MIN), 0);
    EXPECT_EQ(rsad(3), 0.0);
}

TEST(channels, sad_rounds_then_halves_twice)
{
    ports_init();  // port 0 not open: the command goes nowhere
    // 255 is halved as an integer to 127, then as a double to 63.5. Likewise 2.5 rounds to 3, then
    // gives 1 and 0.5.
    EXPECT_EQ(sad(0, 255.0), 63.5);
    EXPECT_EQ(sad(0, 100.4), 25.0);
    EXPECT_EQ(sad(0, 2.5), 0.5);
    EXPECT_EQ(sad(7, -3.0), -0.5);
}

// Values narrow to float first: 0.49999999999 becomes 0.5 and gives 1, and 2147483583 falls to
// 2147483520, since floats there are 128 apart. What does not fit, NaN included, gives INT32_MIN.
// Signs are not mirrored everywhere: 0.49999997 gives 0 but -0.49999997 gives -1.
const struct rounding_case {
    double x;
    int32_t r;
} ROUNDING_CASES[] = {
    {0.5, 1}, {2.5, 3}, {-0.5, -1}, {-2.5, -3}, {1.4, 1}, {-1.4, -1}, {0.0, 0}, {-0.0, 0},
    {0.49999999999, 1}, {0.49999997, 0}, {-0.49999997, -1}, {5e-324, 0}, {-5e-324, 0},
    {2147483520.0, 2147483520}, {2147483583.0, 2147483520}, {-2147483583.0, -2147483520},
    {2147483584.0, INT32_MIN} /* a tie, to the even 2^31 */, {2147483647.0, INT32_MIN} /* narrows to 2^31 */,
    {-2147483584.0, INT32_MIN}, {-2147483648.0, INT32_MIN}, {1e10, INT32_MIN}, {-1e10, INT32_MIN},
    {3.5e38, INT32_MIN} /* beyond single precision */, {-3.5e38, INT32_MIN}, {1e39, INT32_MIN}, {-1e300, INT32_MIN},
    {std::nan(""), INT32_MIN}, {-std::nan(""), INT32_MIN}, {INFINITY, INT32_MIN}, {-INFINITY, INT32_MIN},
};

TEST(channels, round_nearest_takes_halves_away_from_zero_in_single_precision)
{
    for (const auto& c : ROUNDING_CASES)
        EXPECT_EQ(round_nearest(c.x), c.r) << c.x;
}

// As a Pascal host runs it, with no guard in between: SIGFPE would end the
// test, and a flag left set would fire later in such a host.
TEST(channels, round_nearest_raises_nothing_a_host_traps)
{
    // Inexact and underflow are left out, since rounding a value such as 1.4 is inexact by nature.
    constexpr int TRAPPED = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
    for (const auto& c : ROUNDING_CASES) {
        // Must come before the traps are enabled: a stale flag could fire at once or be blamed on
        // this value.
        feclearexcept(FE_ALL_EXCEPT);
        feenableexcept(TRAPPED);
        const int32_t r = round_nearest(c.x);
        // Read before the checks below, whose own floating-point work could raise flags.
        const int raised = fetestexcept(TRAPPED);
        // Masked again before the expectations, so that printing c.x cannot trap.
        fedisableexcept(TRAPPED);
        EXPECT_EQ(raised, 0) << c.x;
        EXPECT_EQ(r, c.r) << c.x;
    }
}

TEST(channels, hex_digit_covers_0_to_15_only)
{
    EXPECT_EQ(units(hex_digit(0)), "0");
    EXPECT_EQ(units(hex_digit(9)), "9");
    EXPECT_EQ(units(hex_digit(10)), "A");
    EXPECT_EQ(units(hex_digit(15)), "F");
    // Outside 0 to 15 the text is empty, neither clamped nor wrapped to a digit.
    EXPECT_EQ(units(hex_digit(16)), "");
    EXPECT_EQ(units(hex_digit(-1)), "");
}

}  // namespace
