// The simulator's own command language and its life as a child process.
#include "board_fixture.h"

#include <csignal>
#include <cstdlib>

namespace {

using sim_test = board_test;

// Each bad command must draw one error line and no more: a surplus or missing reply would put the
// later answers out of step, which the closing output query would show.
TEST_F(sim_test, bad_commands_get_an_error_line_and_the_simulator_goes_on)
{
    const char *commands[] = {
        "frobnicate",  "analog 6 100",  "analog 0 5001", "analog 0 -1", "analog 0",
        "analog x 10", "input 3 1",     "input 2 2",     "pwm 4",       "pwm",
        "output 2",    "output 14",     "wait -1",       "time now",    "analog 0 10 20",
        "bridge usb",  "bridge uno ftdi", "ready now",   "resets 1",      "wear",        "wear 32768",
        "wear -1",     "unplug now",  "plug 1",  "restart 1",
        "wave 0 sine 100 2.5",  "wave 6 sine 100 2.5 1", "wave 0 saw 100 2.5 1", "wave 0 sine 0 2.5 1",
        "wave 0 sine 100 5.1 1", "wave 0 sine 100 2.5 -1", "wave 0 sine nan 2.5 1",
        "rc 0 10",     "rc 0 0 5",    "rc 0 10 6",   "rc 9 10 5",
        "pulses 3 10 2 5", "pulses 8 10 10 5", "pulses 8 10 2 0", "pulses 8 -10 2 5", "pulses 8 10 2",
    };
    for (const char *command : commands) {
        SCOPED_TRACE(command);
        // rfind with position 0 can match only at the start, so this tests for a prefix; a reply
        // without it gives npos, not 0.
        EXPECT_EQ(board.command(command).rfind("error ", 0), 0u);
    }
    EXPECT_EQ(board.command("output 10"), "output 10 0");
}

TEST_F(sim_test, time_runs_and_wait_holds_its_reply_until_the_time_has_passed)
{
    // The last field of the reply to time is the milliseconds; atof skips the space that the
    // substring starts with.
    auto elapsed_ms = [this] {
        std::string reply = board.command("time");
        return std::atof(reply.substr(reply.rfind(' ')).c_str());
    };
    double before = elapsed_ms();
    set("wait 200");
    double after = elapsed_ms();
    // The first reading precedes the wait and the second follows its reply, so the difference
    // covers the whole wait; the upper bound leaves 200 ms for a slow host.
    EXPECT_GE(after - before, 200.0);
    EXPECT_LT(after - before, 400.0);
}

TEST_F(sim_test, commands_written_together_are_answered_in_order)
{
    // command returns only the first reply, so the others are read in turn below. Five lines give
    // four replies: the blank one is passed over in silence.
    EXPECT_EQ(board.command("wait 5\noutput 10\n\npwm 3\nbogus"), "ok");
    EXPECT_EQ(board.next_reply(), "output 10 0");
    EXPECT_EQ(board.next_reply(), "pwm 3 0 0.0");
    EXPECT_EQ(board.next_reply().rfind("error ", 0), 0u);
}

TEST_F(sim_test, the_inputs_start_as_open_switches_and_the_outputs_low)
{
    for (int pin : {2, 4, 7, 8})
        EXPECT_EQ(byte_answer("EB" + std::to_string(pin) + "\r"), 1) << pin;
    for (int pin : {3, 5, 6, 9})
        EXPECT_EQ(board.command("pwm " + std::to_string(pin)), "pwm " + std::to_string(pin) + " 0 0.0");
    // Pins 3, 5, 6 and 9 answer both queries, pwm with two zero fields and output with one.
    for (int pin : {3, 5, 6, 9, 10, 11, 12, 13})
        EXPECT_EQ(board.command("output " + std::to_string(pin)),
                  "output " + std::to_string(pin) + " 0");
}

TEST_F(sim_test, quit_says_bye_and_ends)
{
    EXPECT_EQ(board.command("quit"), "bye");
    EXPECT_EQ(board.end_input(2000), 0);
}

TEST_F(sim_test, end_of_input_ends_it)
{
    EXPECT_EQ(board.end_input(2000), 0);
}

TEST_F(sim_test, sigint_and_sigterm_end_it)
{
    EXPECT_EQ(board.signal(SIGTERM, 2000), 0);
    // SIGTERM has ended the fixture's simulator, so SIGINT needs one of its own.
    sim_board second(sim_path(), firmware_path());
    ASSERT_TRUE(second.ok()) << second.problem();
    EXPECT_EQ(second.signal(SIGINT, 2000), 0);
}

TEST_F(sim_test, the_line_stays_up_and_raw_across_clients)
{
    // The library's device scan opens and closes the board's device before
    // its real open; a client that sets no terminal mode must still get the
    // bare CR, not an LF made of it.
    set("analog 0 2500");
    ASSERT_TRUE(board.reopen(false));
    // 2500 mV of 5000 is half of 1024 steps, hence 512; comparing the CR too catches a translated
    // line ending.
    EXPECT_EQ(analog_line("0"), "512\r");
    ASSERT_TRUE(board.reopen(true));
    EXPECT_EQ(analog_line("0"), "512\r");
}

}  // namespace
