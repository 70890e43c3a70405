/*
 * Turns one line of text into one action on the simulated board and one reply. run_command splits
 * the line, picks a handler by the first word, and the handler parses its arguments before it
 * calls the board, the signals or the bridge. A failure comes back as an ordinary reply starting
 * with "error", not as an exception or a status code. Nothing here waits or exits: wait, ready and
 * quit only set fields in the reply, and the caller has to act on them. No state is kept between
 * commands.
 */
#include "commands.h"

#include "board.h"
#include "pty_bridge.h"
#include "signals.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

// A run of blanks separates words just as one does, so no word is empty; a blank line gives an
// empty vector.
std::vector<std::string> split_words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

namespace {

// Accepts the text only if all of it is a decimal number in the range of long: "12" passes, "12x"
// and "0x10" fail because strtol stops at the x. *value may be overwritten even when the result is
// false.
bool parse_int(const std::string &text, long *value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would reject a good number.
    errno = 0;
    *value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

// Like parse_int for real numbers, exponents included: "1e3" gives 1000.
bool parse_number(const std::string &text, double *value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    *value = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan"; isfinite keeps them out of the range checks and the
    // signal arithmetic.
    return errno == 0 && *end == '\0' && std::isfinite(*value);
}

command_reply error(const std::string &message)
{
    return command_reply{"error " + message};
}

// Checks the word count and reads the integer arguments after the name.
bool integer_arguments(const std::vector<std::string> &words, size_t count, long *values)
{
    // The extra word is the command's name. `values` needs room for `count` numbers, and may be
    // partly filled when a later word fails to parse.
    if (words.size() != count + 1)
        return false;
    for (size_t i = 0; i < count; ++i)
        if (!parse_int(words[i + 1], &values[i]))
            return false;
    return true;
}

command_reply analog(avr_t *avr, const std::vector<std::string> &words)
{
    long args[2];
    if (!integer_arguments(words, 2, args))
        return error("usage: analog CHANNEL MILLIVOLTS");
    if (!board::set_analog_mv(avr, int(args[0]), int(args[1])))
        return error("analog channel is 0 to 5 and millivolts 0 to 5000");
    return command_reply{"ok"};
}

// Signals computed from the board's time: they play until `analog` (or
// `input`) sets the input again.
command_reply wave(avr_t *avr, const std::vector<std::string> &words)
{
    long channel;
    double numbers[3];
    // A wrong word count leaves `form` empty as an unknown shape does, so the test below stops at
    // !form before it indexes words that are not there.
    const auto form = words.size() == 6 ? signals::find_shape(words[2]) : std::nullopt;
    if (!form || !parse_int(words[1], &channel) || !parse_number(words[3], &numbers[0]) ||
        !parse_number(words[4], &numbers[1]) || !parse_number(words[5], &numbers[2]))
        return error(std::string("usage: wave CHANNEL ") + signals::SHAPE_NAMES + " FREQ_HZ MEAN_V AMPLITUDE_V");
    // wave_fits takes volts as typed, while set_wave gets millivolts: a mean of 2.5 is passed on
    // as 2500. The channel is checked while still a long, before it is narrowed to int.
    if (channel < 0 || channel >= board::ANALOG_INPUTS || !signals::wave_fits(numbers[0], numbers[1], numbers[2]))
        return error("analog channel is 0 to 5, the frequency above 0 and at most 100000 Hz, "
                     "mean and amplitude 0 to 5 V");
    signals::set_wave(int(channel), *form, numbers[0], numbers[1] * 1000, numbers[2] * 1000, board::cycles(avr));
    return command_reply{"ok"};
}

command_reply charge(avr_t *avr, const std::vector<std::string> &words)
{
    long channel;
    double tau_ms, to_v;
    if (words.size() != 4 || !parse_int(words[1], &channel) || !parse_number(words[2], &tau_ms) ||
        !parse_number(words[3], &to_v))
        return error("usage: rc CHANNEL TAU_MS TO_V");
    // As for a wave, the check is in volts and the value handed on in millivolts; the time
    // constant stays in milliseconds.
    if (channel < 0 || channel >= board::ANALOG_INPUTS || !signals::charge_fits(tau_ms, to_v))
        return error("analog channel is 0 to 5, the time constant above 0 and at most 1000000 ms, "
                     "the voltage 0 to 5 V");
    signals::set_charge(int(channel), tau_ms, to_v * 1000, board::cycles(avr));
    return command_reply{"ok"};
}

command_reply pulses(avr_t *avr, const std::vector<std::string> &words)
{
    long pin, count;
    double period_ms, width_ms;
    // The size test must stay first: the || chain then never reaches a missing word.
    if (words.size() != 5 || !parse_int(words[1], &pin) || !parse_number(words[2], &period_ms) ||
        !parse_number(words[3], &width_ms) || !parse_int(words[4], &count))
        return error("usage: pulses PIN PERIOD_MS WIDTH_MS COUNT");
    if (!board::is_switch_input(int(pin)) || !signals::pulses_fit(period_ms, width_ms, count))
        return error("input pins are 2, 4, 7 and 8, the width shorter than the period (at most "
                     "1000000 ms), the count 1 to 1000000");
    signals::start_pulses(avr, int(pin), period_ms, width_ms, count);
    return command_reply{"ok"};
}

command_reply input(avr_t *avr, const std::vector<std::string> &words)
{
    long args[2];
    if (!integer_arguments(words, 2, args) || (args[1] != 0 && args[1] != 1))
        return error("usage: input PIN 0|1");
    if (!board::set_input(avr, int(args[0]), args[1] == 1))
        return error("input pins are 2, 4, 7 and 8");
    return command_reply{"ok"};
}

command_reply pwm(avr_t *avr, const std::vector<std::string> &words)
{
    long pin;
    if (!integer_arguments(words, 1, &pin))
        return error("usage: pwm PIN");
    auto duty = board::pwm_duty(avr, int(pin));
    if (!duty)
        return error("pwm pins are 3, 5, 6 and 9");
    // Pin 9 with duty 128 and 50.2 percent replies "pwm 9 128 50.2".
    return command_reply{format("pwm %ld %d %.1f", pin, duty->duty, duty->percent)};
}

command_reply output(avr_t *avr, const std::vector<std::string> &words)
{
    long pin;
    if (!integer_arguments(words, 1, &pin))
        return error("usage: output PIN");
    auto drive = board::output_drive(avr, int(pin));
    if (!drive)
        return error("output pins are 3, 5, 6, 9 and 10 to 13");
    // A timer-driven pin has no single level to report, so it replies "pwm"; the pwm command gives
    // its share of high time.
    const char *level = *drive == board::drive::timer ? "pwm" : *drive == board::drive::high ? "1" : "0";
    return command_reply{format("output %ld %s", pin, level)};
}

command_reply wait(const std::vector<std::string> &words)
{
    long ms;
    if (!integer_arguments(words, 1, &ms) || ms < 0)
        return error("usage: wait MILLISECONDS");
    command_reply reply{"ok"};
    // The "ok" is ready now, but a value above 0 makes the caller hold it back; "wait 0" is not
    // held.
    reply.wait_ms = double(ms);
    return reply;
}

command_reply time(avr_t *avr)
{
    return command_reply{format("time %llu %.3f", (unsigned long long)board::cycles(avr),
                        board::elapsed_ms(avr))};
}

command_reply latency(const pty_bridge &bridge)
{
    auto cycles = bridge.answer_latency_cycles();
    if (!cycles)
        return command_reply{"latency none"};
    // Cycles to microseconds: 16000 cycles × 1e6 / 16000000 gives 1000.0.
    return command_reply{format("latency %llu %.1f", (unsigned long long)*cycles,
                        double(*cycles) * 1e6 / board::CLOCK_HZ)};
}

// The model of the USB-serial chip between the UART and the terminal
// (usb_bridge.h); a switch lets through what the old model held.
command_reply bridge_command(pty_bridge &bridge, const std::vector<std::string> &words)
{
    // Without an argument the command only reports the current model.
    if (words.size() == 1)
        return command_reply{std::string("bridge ") + bridge.model().name};
    if (words.size() != 2)
        return error("usage: bridge [" + bridge_model_names() + "]");
    const bridge_model *model = find_bridge_model(words[1]);
    if (!model)
        return error(unknown_bridge_model(words[1]));
    bridge.select_model(*model);
    return command_reply{"ok"};
}

}  // namespace

// Commands without arguments test the word count in their condition, so "time 5" ends at the
// unknown-command reply, whereas commands with arguments answer with their own usage line.
command_reply run_command(const std::string &line, avr_t *avr, pty_bridge &bridge)
{
    std::vector<std::string> words = split_words(line);
    // A blank line has no words[0]; its empty name matches no command and gets the error at the
    // end.
    const std::string name = words.empty() ? "" : words[0];
    if (name == "analog")
        return analog(avr, words);
    if (name == "input")
        return input(avr, words);
    if (name == "wave")
        return wave(avr, words);
    if (name == "rc")
        return charge(avr, words);
    if (name == "pulses")
        return pulses(avr, words);
    if (name == "pwm")
        return pwm(avr, words);
    if (name == "output")
        return output(avr, words);
    if (name == "wait")
        return wait(words);
    if (name == "time" && words.size() == 1)
        return time(avr);
    if (name == "latency" && words.size() == 1)
        return latency(bridge);
    if (name == "bridge")
        return bridge_command(bridge, words);
    if (name == "ready" && words.size() == 1) {
        // The line stays empty because the caller supplies the reply once the firmware listens.
        command_reply reply;
        reply.until_firmware = true;
        return reply;
    }
    if (name == "wear") {
        long address;
        // `address` is set only if integer_arguments succeeds, so that call comes first; the upper
        // bound is left to wear_flash_byte, which refuses an address outside the flash.
        if (!integer_arguments(words, 1, &address) || address < 0 || !board::wear_flash_byte(avr, uint32_t(address)))
            return error("usage: wear ADDRESS (a byte of the flash, 0 to 32767)");
        return command_reply{"ok"};
    }
    if (name == "unplug" && words.size() == 1) {
        if (!bridge.plugged())
            return error("the board is already unplugged");
        bridge.unplug();
        return command_reply{"ok"};
    }
    if (name == "plug" && words.size() == 1) {
        if (bridge.plugged())
            return error("the board is already plugged in");
        std::string why;
        if (!bridge.plug(&why))
            return error(why);
        // The path is read only after plug has succeeded.
        return command_reply{"plug " + bridge.path()};
    }
    if (name == "restart" && words.size() == 1) {
        bridge.power_on();
        return command_reply{"ok"};
    }
    if (name == "resets" && words.size() == 1)
        return command_reply{format("resets %d", bridge.resets())};
    if (name == "quit" && words.size() == 1) {
        command_reply reply{"bye"};
        reply.quit = true;
        return reply;
    }
    return error("unknown command: " + line);
}

std::string format(const char *pattern, ...)
{
    // A longer result is cut to 399 characters and the terminator. Replies that echo the user's
    // text are joined as strings instead, so they are not cut.
    char text[400];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}
