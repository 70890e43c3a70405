// The firmware's answers on the serial line, as the library's exchanges see
// them, on the simulated board.
#include "board_fixture.h"

#include <cstdlib>
#include <random>

namespace {

using firmware_test = board_test;

// atoi stops at the CR, so "512\r" gives 512. An empty string gives 0, the same as a reading of 0
// mV, so a missing answer has to be checked for separately.
int number(const std::string &line)
{
    return std::atoi(line.c_str());
}

TEST_F(firmware_test, analog_line_is_the_reading_and_a_lone_cr)
{
    // Covers both ends of the range, a value just below the top and a small one. Each channel gets
    // its own voltage, so an answer from the wrong channel shows.
    const int millivolts[] = {2500, 1000, 0, 4990, 5000, 37};
    for (int channel = 0; channel < 6; ++channel)
        set("analog " + std::to_string(channel) + " " + std::to_string(millivolts[channel]));

    for (int channel = 0; channel < 6; ++channel) {
        SCOPED_TRACE("EA" + std::to_string(channel));
        std::string line = analog_line(std::to_string(channel));
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\r');
        // The first character that is no digit must be the last one: for "512\r" that is index 3
        // of 4 characters. A sign, a space or an LF would fail here.
        EXPECT_EQ(line.find_first_not_of("0123456789"), line.size() - 1) << line;
        EXPECT_NEAR(number(line), expected_count(millivolts[channel]), 1) << line;
        // Neither an LF after the CR nor anything for the second CR: the
        // library's next letter would take it as its answer.
        EXPECT_EQ(board.collect(SILENCE_MS), "");
    }
}

TEST_F(firmware_test, analog_line_follows_the_input)
{
    set("analog 0 2500");
    EXPECT_NEAR(number(analog_line("0")), 512, 1);
    set("analog 0 1250");
    // Half the voltage gives half the count. A reading kept from the first command would still be
    // near 512.
    EXPECT_NEAR(number(analog_line("0")), 256, 1);
}

TEST_F(firmware_test, analog_line_for_a_channel_without_input_is_zero)
{
    // All six inputs are well above zero, so a wrong index that fell through to a real channel
    // would answer about 614 (3000 / 5000 * 1024) instead of 0. "12" would show up as channel 1
    // and "00" as channel 0.
    for (int channel = 0; channel < 6; ++channel)
        set("analog " + std::to_string(channel) + " 3000");
    // What the library sends for indices outside 0..5: the character 48 +
    // index, the decimal index, or "EA" alone.
    for (const char *channel : {"6", "9", ":", "12", "-1", "", "00"}) {
        SCOPED_TRACE(std::string("EA") + channel);
        EXPECT_EQ(analog_line(channel), "0\r");
    }
}

TEST_F(firmware_test, letters_answer_a_quarter_of_the_reading_at_once)
{
    const int millivolts[] = {2500, 1000, 0, 4990, 5000, 1234};
    for (int channel = 0; channel < 6; ++channel)
        set("analog " + std::to_string(channel) + " " + std::to_string(millivolts[channel]));
    set("wait 5");  // a full round of background conversions

    for (int channel = 0; channel < 6; ++channel) {
        std::string letter(1, char('I' + channel));
        SCOPED_TRACE(letter);
        // The 10-bit reading divided by four fits one byte: 2500 mV reads 512 and answers 128, and
        // the highest count, 1023, gives 255. The letter is sent without a CR.
        EXPECT_NEAR(byte_answer(letter), expected_count(millivolts[channel]) / 4, 1);
        EXPECT_EQ(board.collect(SILENCE_MS), "");
    }
}

TEST_F(firmware_test, letters_follow_the_input_without_a_conversion_of_their_own)
{
    set("analog 1 1000");
    set("wait 5");
    // 1000 mV is 204.8 counts, a quarter of which is 51; 4000 mV gives 819.2 and 204. The wait
    // before each letter matters, because a letter reports a conversion already made in the
    // background.
    EXPECT_NEAR(byte_answer("J"), 51, 1);
    set("analog 1 4000");
    set("wait 5");
    EXPECT_NEAR(byte_answer("J"), 204, 1);
    // A run of letters with nothing between them: one byte each.
    board.send("JJJJJJJJJJ");
    // Compared exactly, without the tolerance of one allowed above.
    EXPECT_EQ(board.read_bytes(10, ANSWER_MS), std::string(10, char(204)));
}

TEST_F(firmware_test, binary_input_answers_the_pin_level_as_one_byte)
{
    struct level_case {
        int pin;
        int level;
    };
    // Each pin comes up twice with opposite levels, and neighbours in the list differ, so a
    // constant answer or one from the previous pin fails. The answer is the byte 0 or 1, not the
    // digit character.
    const level_case cases[] = {{2, 1}, {4, 0}, {7, 1}, {8, 0}, {2, 0}, {4, 1}, {7, 0}, {8, 1}};
    for (const level_case &c : cases) {
        SCOPED_TRACE("pin " + std::to_string(c.pin) + " at " + std::to_string(c.level));
        set("input " + std::to_string(c.pin) + " " + std::to_string(c.level));
        EXPECT_EQ(byte_answer("EB" + std::to_string(c.pin) + "\r"), c.level);
    }
    EXPECT_EQ(board.collect(SILENCE_MS), "");
}

TEST_F(firmware_test, binary_input_without_a_pin_is_zero)
{
    // With all four pins high, a 0 can only mean that the number was refused. If 258 wrapped to 2,
    // the answer would be 1.
    for (int pin : {2, 4, 7, 8})
        set("input " + std::to_string(pin) + " 1");
    // "EB0" is what the library sends for indices without a pin; 258 and
    // 264 are 2 and 8 modulo 256.
    for (const char *pin : {"0", "3", "13", "258", "264", "-2", "", "2x"}) {
        SCOPED_TRACE(std::string("EB") + pin);
        EXPECT_EQ(byte_answer(std::string("EB") + pin + "\r"), 0);
    }
}

TEST_F(firmware_test, pwm_output_takes_the_value_clamped_to_a_byte)
{
    struct pwm_case {
        const char *command;
        const char *pin;
        int duty;
    };
    // The digit after SA is the pin and the rest is the value: "SA5300" is 300 on pin 5, clamped
    // to 255, and "SA3-5" is -5 on pin 3, clamped to 0. The two long numbers are the lowest 32-bit
    // integer and one beyond 32 bits, which must saturate and not wrap.
    const pwm_case cases[] = {
        {"SA3128", "3", 128},      {"SA5200", "5", 200},  {"SA61", "6", 1},
        {"SA9254", "9", 254},      {"SA3-5", "3", 0},     {"SA5300", "5", 255},
        {"SA9-2147483648", "9", 0}, {"SA699999999999", "6", 255}, {"SA30", "3", 0},
        {"SA3255", "3", 255},
    };
    for (const pwm_case &c : cases) {
        SCOPED_TRACE(c.command);
        std::string command = std::string(c.command) + "\r";
        board.send(command);
        // These commands send no answer to wait for, so the bytes have to be let through before
        // the simulator is asked about the pin.
        let_through(command.size());
        std::string reply = board.command(std::string("pwm ") + c.pin);
        // Cuts off the reply's last field, the measured percentage, so that only pin and duty
        // value are compared.
        EXPECT_EQ(reply.substr(0, reply.rfind(' ')),
                  std::string("pwm ") + c.pin + " " + std::to_string(c.duty));
    }
    EXPECT_EQ(board.collect(SILENCE_MS), "");
}

TEST_F(firmware_test, pwm_half_duty_on_pin_3)
{
    board.send("SA3128\r");
    let_through(7);
    std::string reply = board.command("pwm 3");
    ASSERT_EQ(reply.rfind("pwm 3 128 ", 0), 0u) << reply;
    // Skips the ten characters of "pwm 3 128 " to reach the measured percentage. 128 of 255 is
    // 50.2, within the tolerance.
    EXPECT_NEAR(std::atof(reply.substr(10).c_str()), 50.0, 1.0) << reply;
    EXPECT_EQ(board.command("output 3"), "output 3 pwm");
}

TEST_F(firmware_test, malformed_pwm_commands_change_nothing)
{
    std::string commands;
    // Gives all four pins a known duty of 100 first, in the same stream, so any malformed command
    // that took effect would leave another value behind.
    for (const char *pin : {"3", "5", "6", "9"})
        commands += std::string("SA") + pin + "100\r";
    for (const char *command : {"SA4100", "SA1200", "SA3", "SA", "SA3abc", "SA3+7", "SA3-", "SA5 7"})
        commands += std::string(command) + "\r";
    board.send(commands);
    let_through(commands.size());
    for (const char *pin : {"3", "5", "6", "9"}) {
        std::string reply = board.command(std::string("pwm ") + pin);
        // The space after 100 makes the duty match as a whole number, not as the start of a longer
        // one.
        EXPECT_EQ(reply.rfind(std::string("pwm ") + pin + " 100 ", 0), 0u) << reply;
    }
    EXPECT_EQ(board.collect(SILENCE_MS), "");
}

TEST_F(firmware_test, binary_outputs_follow_their_letter_and_state)
{
    struct output_case {
        const char *command;
        const char *pin;
        const char *level;
    };
    // A to D stand for pins 10 to 13. Only the state '1' drives a pin high: "SBD2" and "SBCx" give
    // low, and both pins were high before, so the change shows.
    const output_case cases[] = {
        {"SBA1", "10", "1"}, {"SBB1", "11", "1"}, {"SBC1", "12", "1"}, {"SBD1", "13", "1"},
        {"SBA0", "10", "0"}, {"SBD2", "13", "0"}, {"SBC1", "12", "1"}, {"SBCx", "12", "0"},
    };
    for (const output_case &c : cases) {
        SCOPED_TRACE(c.command);
        board.send(std::string(c.command) + "\r");
        let_through(5);
        EXPECT_EQ(board.command(std::string("output ") + c.pin),
                  std::string("output ") + c.pin + " " + c.level);
    }
}

TEST_F(firmware_test, binary_output_commands_without_a_pin_change_nothing)
{
    // Alternating levels let both a stray set and a stray clear show: "SBa0" taken as "SBA0" would
    // lower pin 10, and "SBB11" cut short would raise pin 11.
    std::string commands = "SBA1\rSBB0\rSBC1\rSBD0\r";
    // "SB01" is what the library sends for indices without a pin.
    for (const char *command : {"SB01", "SB00", "SBE1", "SBa0", "SBA", "SBB11", "SB"})
        commands += std::string(command) + "\r";
    board.send(commands);
    let_through(commands.size());
    EXPECT_EQ(board.command("output 10"), "output 10 1");
    EXPECT_EQ(board.command("output 11"), "output 11 0");
    EXPECT_EQ(board.command("output 12"), "output 12 1");
    EXPECT_EQ(board.command("output 13"), "output 13 0");
}

TEST_F(firmware_test, these_get_no_answer_at_all)
{
    const char *inputs[] = {
        "\r",
        "\n",
        "\r\n\r\n",
        "SA3128\r",
        "SBA1\r",
        "XY\r",
        "E\r",
        "EC2\r",
        "ea0\r",
        "SA3J\r",                 // a letter inside a command is no letter
        "i",                       // letters are upper case
    };
    for (const char *input : inputs) {
        SCOPED_TRACE(input);
        board.send(input);
        EXPECT_EQ(board.collect(SILENCE_MS), "");
        // Ends a line the input may have left open, such as "i", so the next case starts on a
        // fresh one.
        board.send("\r");
    }
}

TEST_F(firmware_test, an_overlong_line_is_dropped_whole)
{
    // Whatever length the firmware cuts at, no tail of an overlong line may
    // be taken for a command or a letter of its own.
    set("analog 0 2500");
    std::string lines;
    // If the firmware cut after n characters and began anew, the line with n x's would leave
    // exactly "EA0" or "J" as its tail. Trying each length from 10 to 60 finds that for any cut in
    // this range.
    for (size_t length = 10; length <= 60; ++length)
        lines += std::string(length, 'x') + "EA0\r" + std::string(length, 'x') + "J\r";
    board.send(lines);
    let_through(lines.size());
    EXPECT_EQ(board.collect(SILENCE_MS), "");
    EXPECT_NEAR(number(analog_line("0")), 512, 1);
}

TEST_F(firmware_test, lf_inside_a_command_is_ignored)
{
    set("analog 0 2500");
    // An LF after every character, including the one just before the CR that ends the command.
    board.send("E\nA\n0\n\r");
    EXPECT_NEAR(number(board.read_line(ANSWER_MS)), 512, 1);
}

// After each kind of abuse the board must answer the next commands exactly.
class abused_board_test : public board_test {
protected:
    void SetUp() override
    {
        // The base class goes first, since set() needs the board it prepares.
        board_test::SetUp();
        set("analog 0 2500");
        set("analog 1 1000");
        set("input 2 0");
        set("wait 5");
    }

    // Goes through each kind of exchange: an analog line, a letter, a pin level and an output. The
    // silence check after the first catches leftover bytes that would otherwise be taken for the
    // answer to "J".
    void expect_sound()
    {
        EXPECT_NEAR(number(analog_line("0")), 512, 1);
        EXPECT_EQ(board.collect(SILENCE_MS), "");
        EXPECT_NEAR(byte_answer("J"), 51, 1);
        EXPECT_EQ(byte_answer("EB2\r"), 0);
        board.send("SBD1\r");
        let_through(5);
        EXPECT_EQ(board.command("output 13"), "output 13 1");
    }
};

TEST_F(abused_board_test, random_noise)
{
    // A fixed seed gives the same 5000 bytes on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    std::string noise;
    for (int i = 0; i < 5000; ++i)
        noise += char(random() & 0xFF);
    // The CR closes whatever line the noise left open, so the checks that follow start on a new
    // one.
    board.send(noise + "\r");
    let_through(noise.size() + 1);
    board.drain(SILENCE_MS);  // whatever the noise happened to ask for
    expect_sound();
}

TEST_F(abused_board_test, a_line_that_never_ends)
{
    // The line consists of a letter that begins real commands, and its CR makes 5001 bytes in all.
    board.send(std::string(5000, 'E') + "\r");
    let_through(5001);
    EXPECT_EQ(board.collect(SILENCE_MS), "");
    expect_sound();
}

TEST_F(abused_board_test, a_partial_command_is_forgotten_after_half_a_second)
{
    board.send("SA3");  // no CR: the next bytes continue this line...
    // "J" joins the unfinished "SA3" line and so is not answered; -1 stands for no answer.
    EXPECT_EQ(byte_answer("J"), -1);
    set("wait 600");    // ...until it has been left alone long enough
    // No CR is sent first. If "SA3J" were still held, the first command here would be appended to
    // it and go unanswered.
    expect_sound();
}

TEST_F(abused_board_test, back_to_back_commands_get_one_answer_each)
{
    struct flood_case {
        std::string command;
        int count;
        std::string answer;
    };
    // "EB2" answers a zero byte, so its string is built with a length; the literal "\0" would
    // convert to an empty string.
    const flood_case cases[] = {
        {"EA0\r\r", 300, "512\r"},
        {"J", 1000, std::string(1, char(51))},
        {"EB2\r", 500, std::string(1, '\0')},
        {"SA3128\r", 200, ""},
    };
    for (const flood_case &c : cases) {
        SCOPED_TRACE(c.command);
        std::string stream, answers;
        for (int i = 0; i < c.count; ++i)
            stream += c.command, answers += c.answer;
        board.send(stream);
        // Reads no more than the expected number of bytes, so a surplus answer is left for the
        // silence check below. For "SA3128" nothing is expected and this returns at once, which
        // leaves the waiting to let_through().
        EXPECT_EQ(board.read_bytes(answers.size(), 10000), answers);
        let_through(stream.size());
        EXPECT_EQ(board.collect(SILENCE_MS), "");
    }
    expect_sound();
}

}  // namespace
