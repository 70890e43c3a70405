// The channel operations: what goes on the wire, what comes back, and the
// arguments refused before anything is sent.
#include "libpilote_fixture.h"

// Runs the single-value calls against a board double, a new one for each test, and compares their
// results with what the double was given and received. One test looks for the exact commands, one
// checks that refusals add no bytes, and one pulls the board away under an open handle.
TEST(channels, readings_inputs_and_outputs_on_the_wire)
{
    opened_board b;
    b.board.set_reading(3, 1023);
    b.board.set_reading(5, 512);
    b.board.set_input(7, 1);
    int32_t counts = -1;
    ASSERT_EQ(pilote_reading(b.handle, 3, &counts), PILOTE_OK) << pilote_message();
    EXPECT_EQ(counts, 1023);
    double volts = 0;
    ASSERT_EQ(pilote_volts(b.handle, 5, &volts), PILOTE_OK);
    // The scale is 5 V over 1024 steps: 512 * 5 / 1024 is exactly 2.5, where 1023 steps would give
    // about 2.502.
    EXPECT_DOUBLE_EQ(volts, 2.5);
    int32_t level = -1;
    ASSERT_EQ(pilote_input(b.handle, 7, &level), PILOTE_OK);
    EXPECT_EQ(level, 1);
    ASSERT_EQ(pilote_input(b.handle, 2, &level), PILOTE_OK);
    EXPECT_EQ(level, 0) << "a 0 byte is a level, not a missing answer";
    EXPECT_EQ(pilote_pwm(b.handle, 9, 128), PILOTE_OK);
    EXPECT_EQ(pilote_output(b.handle, 13, 1), PILOTE_OK);
    EXPECT_EQ(pilote_output(b.handle, 10, 0), PILOTE_OK);
    // A pin takes one character, so 13 is sent as D and 10 as A; the PWM value follows in decimal,
    // 9 then 128 giving SA9128.
    for (const char* line : {"EA3\r", "EA5\r", "EB7\r", "EB2\r", "SA9128\r", "SBD1\r", "SBA0\r"})
        EXPECT_TRUE(b.board.saw(line, 1000)) << line << " in " << b.board.received();
}

TEST(channels, arguments_out_of_range_send_nothing)
{
    opened_board b;
    int32_t value = 0;
    double volts = 0;
    // Must come before the table: the calls run while its rows are initialised, and the loop only
    // compares the stored results.
    const size_t before = b.board.received().size();
    const struct {
        const char* what;
        pilote_status status;
    } cases[] = {
        {"channel -1", pilote_reading(b.handle, -1, &value)},
        {"channel 6", pilote_reading(b.handle, 6, &value)},
        {"volts of channel 9", pilote_volts(b.handle, 9, &volts)},
        {"no place for the reading", pilote_reading(b.handle, 0, nullptr)},
        {"input 3", pilote_input(b.handle, 3, &value)},
        {"pwm on 10", pilote_pwm(b.handle, 10, 1)},
        {"pwm 256", pilote_pwm(b.handle, 3, 256)},
        {"pwm -1", pilote_pwm(b.handle, 3, -1)},
        {"output 9", pilote_output(b.handle, 9, 1)},
        {"output level 2", pilote_output(b.handle, 11, 2)},
        {"no board", pilote_reading(nullptr, 0, &value)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status, PILOTE_ARGUMENT) << c.what;
    }
    EXPECT_EQ(b.board.received().size(), before);
    ASSERT_EQ(pilote_reading(b.handle, 0, &value), PILOTE_OK) << "still usable";
}

TEST(channels, a_board_unplugged_gives_no_answer_and_the_handle_stays_usable)
{
    opened_board b;
    b.board.unplug();
    int32_t counts = 0;
    EXPECT_EQ(pilote_reading(b.handle, 0, &counts), PILOTE_NO_ANSWER);
    EXPECT_EQ(pilote_reading(b.handle, 0, &counts), PILOTE_NO_ANSWER);
    EXPECT_EQ(pilote_pwm(b.handle, 3, 10), PILOTE_NO_ANSWER);
}
