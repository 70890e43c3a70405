/*
 * Turns a line typed at the prompt into one call on the simulated board, the signal generator or
 * the USB bridge, and answers with a translated sentence. run_user_command() splits the line,
 * looks its first word up in COMMANDS and passes the remaining words to that entry's handler. A
 * handler checks its arguments before it changes anything, and answers a bad use with its own
 * usage and summary taken from the same table, which help prints too. Nothing is kept here between
 * lines: the state is in the board, the signals and the bridge.
 */
#include "user_commands.h"

#include "board.h"
#include "language.h"
#include "pty_bridge.h"
#include "signals.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// pwm_line() and output_line() dereference what the board returns for a pin without testing it, so
// these two lists may hold only pins for which the board has an answer.
constexpr int PWM_PINS[] = {3, 5, 6, 9};
constexpr int OUTPUT_PINS[] = {3, 5, 6, 9, 10, 11, 12, 13};

using words = std::vector<std::string>;

command_reply say(const std::string &line)
{
    return command_reply{line};
}

std::string lower(std::string text)
{
    // The cast matters: tolower() is undefined for negative values, which the bytes of a non-ASCII
    // character can be where char is signed.
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The whole text must be the number: "12x", "+5", an empty text and a value too large for int all
// fail. On failure *value may already have been written, as "12x" stores 12.
bool parse_int(const std::string &text, int *value)
{
    const char *end = text.data() + text.size();
    auto [stop, failure] = std::from_chars(text.data(), end, *value);
    return failure == std::errc() && stop == end;
}

// An analog channel as a number or as the board prints it: 0, A0, a0.
bool parse_channel(const std::string &text, int *channel)
{
    // "A0" loses its letter and parses as 0. A lone "A" keeps it and fails as a number, and "A-1"
    // parses as -1, which the range test refuses.
    const bool named = text.size() > 1 && (text[0] == 'A' || text[0] == 'a');
    return parse_int(named ? text.substr(1) : text, channel) && *channel >= 0 &&
           *channel < board::ANALOG_INPUTS;
}

// A number as a user types it, with a decimal point or comma.
bool parse_decimal(const std::string &text, double *value)
{
    // The work is done on a copy, since the comma has to become a point before from_chars, which
    // knows no other decimal sign whatever the locale.
    std::string number = text;
    std::replace(number.begin(), number.end(), ',', '.');
    const char *end = number.data() + number.size();
    auto [stop, failure] = std::from_chars(number.data(), end, *value);
    // from_chars also accepts "inf" and "nan", so isfinite() is what keeps them out of the signal
    // settings. Exponents pass: "1e3" is 1000.
    return !number.empty() && failure == std::errc() && stop == end && std::isfinite(*value);
}

// Every handler has the same signature so that one table can hold them all; args excludes the
// command's own name. The usage is printed as it stands, while the summary goes through _() each
// time it is shown.
struct user_command {
    const char *name;
    const char *usage;    // shown by help and after a bad use
    const char *summary;  // what it does and the values it accepts
    command_reply (*run)(avr_t *avr, pty_bridge &bridge, const words &args);
};

// One line: what a command accepts.
command_reply bad_use(const user_command &command)
{
    return say(format(_("usage: %s: %s"), command.usage, _(command.summary)));
}

// Declared ahead because the handlers look themselves up in COMMANDS for bad_use(), while COMMANDS
// needs the handlers defined before it.
const user_command &find(const char *name);

command_reply analog(avr_t *avr, pty_bridge &, const words &args)
{
    int channel = 0, millivolts = 0;
    // The count is tested first, so that || stops before args[0] or args[1] is read from too short
    // a list. The other handlers rely on the same order.
    if (args.size() != 2 || !parse_channel(args[0], &channel) || !parse_volts(args[1], &millivolts))
        return bad_use(find("analog"));
    board::set_analog_mv(avr, channel, millivolts);
    return say(format(_("analog input A%d: %.3f V, the board reads %d"), channel, millivolts / 1000.0,
                      board::adc_count(millivolts)));
}

struct wave_shape {
    const char *name;  // as typed
    const char *told;  // as the reply says it
};

// N_() only marks the words for translation; wave() translates them with _() when it builds the
// reply.
constexpr wave_shape SHAPES[] = {
    {"sine", N_("a sine")},
    {"square", N_("a square wave")},
    {"triangle", N_("a triangle wave")},
};

command_reply wave(avr_t *avr, pty_bridge &, const words &args)
{
    int channel = 0, mean_mv = 0, amplitude_mv = 0;
    double hz = 0;
    const wave_shape *shape = nullptr;
    // The count is tested inside the loop, so with other than five arguments shape stays null and
    // the condition below stops before it indexes args.
    for (const wave_shape &each : SHAPES)
        if (args.size() == 5 && lower(args[1]) == each.name)
            shape = &each;
    if (!shape || !parse_channel(args[0], &channel) || !parse_decimal(args[2], &hz) ||
        !parse_volts(args[3], &mean_mv) || !parse_volts(args[4], &amplitude_mv) ||
        !signals::wave_fits(hz, mean_mv / 1000.0, amplitude_mv / 1000.0))
        return bad_use(find("wave"));
    signals::set_wave(channel, *signals::find_shape(shape->name), hz, mean_mv, amplitude_mv, board::cycles(avr));
    return say(format(_("analog input A%d: %s of %g Hz, %.3f V ± %.3f V, in the board's time"), channel,
                      _(shape->told), hz, mean_mv / 1000.0, amplitude_mv / 1000.0));
}

command_reply charge(avr_t *avr, pty_bridge &, const words &args)
{
    int channel = 0, to_mv = 0;
    double tau_ms = 0;
    if (args.size() != 3 || !parse_channel(args[0], &channel) || !parse_decimal(args[1], &tau_ms) ||
        !parse_volts(args[2], &to_mv) || !signals::charge_fits(tau_ms, to_mv / 1000.0))
        return bad_use(find("rc"));
    // Read before set_charge() replaces the channel's signal: the reply must give the voltage the
    // input had until now, at the board's current cycle.
    const double from_mv = signals::analog_mv(channel, board::cycles(avr));
    signals::set_charge(channel, tau_ms, to_mv, board::cycles(avr));
    return say(format(_("analog input A%d: from %.3f V towards %.3f V, time constant %g ms"), channel,
                      from_mv / 1000.0, to_mv / 1000.0, tau_ms));
}

command_reply pulses(avr_t *avr, pty_bridge &, const words &args)
{
    int pin = 0, count = 0;
    double period_ms = 0, width_ms = 0;
    if (args.size() != 4 || !parse_int(args[0], &pin) || !board::is_switch_input(pin) ||
        !parse_decimal(args[1], &period_ms) || !parse_decimal(args[2], &width_ms) || !parse_int(args[3], &count) ||
        !signals::pulses_fit(period_ms, width_ms, count))
        return bad_use(find("pulses"));
    signals::start_pulses(avr, pin, period_ms, width_ms, count);
    return say(format(_("binary input %d: %d low pulses of %g ms, one every %g ms"), pin, count, width_ms,
                      period_ms));
}

command_reply input(avr_t *avr, pty_bridge &, const words &args)
{
    int pin = 0, level = 0;
    // set_input() comes last because it both makes the change and reports whether the pin is
    // acceptable. It runs only once the level is known to be 0 or 1, so a refused level leaves the
    // input alone.
    if (args.size() != 2 || !parse_int(args[0], &pin) || !parse_int(args[1], &level) || (level != 0 && level != 1) ||
        !board::set_input(avr, pin, level == 1))
        return bad_use(find("input"));
    return say(format(level ? _("binary input %d: high (1)") : _("binary input %d: low (0)"), pin));
}

std::string pwm_line(avr_t *avr, int pin)
{
    board::duty_cycle duty = *board::pwm_duty(avr, pin);
    return format(_("PWM output %d: %d of 255, high %.1f %% of the time"), pin, duty.duty, duty.percent);
}

std::string output_line(avr_t *avr, int pin)
{
    switch (*board::output_drive(avr, pin)) {
    case board::drive::high:
        return format(_("output %d: high (1)"), pin);
    case board::drive::low:
        return format(_("output %d: low (0)"), pin);
    case board::drive::timer:
        break;
    }
    // Reached only through the timer case, which breaks out of the switch; a steady level has
    // already returned its own line.
    return format(_("output %d: PWM, %d of 255"), pin, board::pwm_duty(avr, pin)->duty);
}

// One pin given, or every pin of the list, one line each.
template <size_t N>
command_reply show_pins(avr_t *avr, const words &args, const int (&pins)[N], std::string (*line)(avr_t *, int),
                        const char *command)
{
    int pin = 0;
    // No argument means the whole list. A single one must be a number found in pins, so "pwm 10"
    // is refused although "output 10" is accepted.
    if (args.size() > 1 || (args.size() == 1 && (!parse_int(args[0], &pin) ||
                                                 std::find(std::begin(pins), std::end(pins), pin) == std::end(pins))))
        return bad_use(find(command));
    if (args.size() == 1)
        return say(line(avr, pin));
    std::string lines;
    for (int each : pins)
        lines += (lines.empty() ? "" : "\n") + line(avr, each);
    return say(lines);
}

command_reply pwm(avr_t *avr, pty_bridge &, const words &args)
{
    return show_pins(avr, args, PWM_PINS, pwm_line, "pwm");
}

command_reply output(avr_t *avr, pty_bridge &, const words &args)
{
    return show_pins(avr, args, OUTPUT_PINS, output_line, "output");
}

std::string describe(const bridge_model &model)
{
    if (model.flush_period_us == 0)
        return format(_("USB-serial bridge: %s, the board's bytes reach the terminal at once"), model.name);
    return format(_("USB-serial bridge: %s, the board's bytes wait up to %.3f ms"), model.name,
                  double(model.flush_period_us) / 1000.0);
}

command_reply bridge_command(avr_t *, pty_bridge &bridge, const words &args)
{
    // A null model has two meanings, no name given or a name unknown; the test below separates
    // them by the argument count.
    const bridge_model *model = args.size() == 1 ? find_bridge_model(args[0]) : nullptr;
    if (args.size() > 1 || (args.size() == 1 && !model))
        return bad_use(find("bridge"));
    if (model)
        bridge.select_model(*model);
    // The model is read back from the bridge, so showing and changing share one reply, and a
    // change is described after it has taken effect.
    return say(describe(bridge.model()));
}

command_reply unplug(avr_t *, pty_bridge &bridge, const words &args)
{
    if (!args.empty())
        return bad_use(find("unplug"));
    if (!bridge.plugged())
        return say(_("The board is already unplugged: type plug to plug it in again."));
    bridge.unplug();
    return say(_("The board is unplugged: its line hangs up, as when the cable is pulled."));
}

command_reply plug(avr_t *, pty_bridge &bridge, const words &args)
{
    if (!args.empty())
        return bad_use(find("plug"));
    if (bridge.plugged())
        return say(_("The board is already plugged in."));
    std::string error;
    if (!bridge.plug(&error))
        return say(format(_("The board cannot be plugged in again: %s"), error.c_str()));
    if (bridge.link().empty())
        return say(format(_("The board is back on %s, restarted."), bridge.path().c_str()));
    return say(format(_("The board is back on %s behind %s, restarted."),
                      bridge.path().c_str(), bridge.link().c_str()));
}

command_reply time(avr_t *avr, pty_bridge &, const words &args)
{
    if (!args.empty())
        return bad_use(find("time"));
    return say(format(_("board time: %.3f s"), board::elapsed_ms(avr) / 1000.0));
}

command_reply help(avr_t *, pty_bridge &, const words &)
{
    return say(user_command_help());
}

command_reply quit(avr_t *, pty_bridge &, const words &args)
{
    if (!args.empty())
        return bad_use(find("quit"));
    // The reply carries no text; the quit flag alone tells the caller to stop.
    command_reply reply;
    reply.quit = true;
    return reply;
}

// Names must be in lower case, since the typed word is lowered before it is compared. A handler
// passes its own name to find() as a literal, so renaming an entry means changing that literal
// too. Help lists the commands in this order.
const user_command COMMANDS[] = {
    {"analog", "analog CHANNEL VOLTS",
     N_("set analog input A0 to A5 (CHANNEL 0 to 5) to 0 to 5 V, typed 2.5, 2.5V or 2500mV"), analog},
    {"wave", "wave CHANNEL sine|square|triangle HZ MEAN_VOLTS AMPLITUDE_VOLTS",
     N_("play a periodic signal on analog input A0 to A5, read at each conversion in the board's time, "
        "up to 100000 Hz, MEAN_VOLTS ± AMPLITUDE_VOLTS within 0 to 5 V; analog ends it"),
     wave},
    {"rc", "rc CHANNEL TAU_MS TO_VOLTS",
     N_("charge analog input A0 to A5 from its voltage towards TO_VOLTS (0 to 5 V) as a capacitor does, "
        "time constant TAU_MS milliseconds; analog ends it"),
     charge},
    {"input", "input PIN 0|1", N_("set binary input 2, 4, 7 or 8 low (0) or high (1); all start high"), input},
    {"pulses", "pulses PIN PERIOD_MS WIDTH_MS COUNT",
     N_("COUNT low pulses of WIDTH_MS on binary input 2, 4, 7 or 8, one every PERIOD_MS milliseconds, "
        "as a picket fence through a light gate; input ends them"),
     pulses},
    {"pwm", "pwm [PIN]", N_("show PWM output 3, 5, 6 or 9, or all four"), pwm},
    {"output", "output [PIN]", N_("show what drives output 3, 5, 6, 9 or 10 to 13, or all of them"), output},
    {"bridge", "bridge [none|uno|ftdi|ftdi-low]",
     N_("show or change the USB-serial chip between the board and the terminal"), bridge_command},
    {"unplug", "unplug", N_("pull the board's USB cable: the line hangs up"), unplug},
    {"plug", "plug", N_("plug the board in again: a new line behind the same name, the board restarted"), plug},
    {"time", "time", N_("show how long the board has been running, in its own time"), time},
    {"help", "help", N_("list these commands"), help},
    {"quit", "quit", N_("stop the board (as does the end of input, Ctrl-D)"), quit},
};

// There is no result for a missing name: the found entry is dereferenced directly, so name must be
// spelled exactly as in COMMANDS.
const user_command &find(const char *name)
{
    return *std::find_if(std::begin(COMMANDS), std::end(COMMANDS),
                         [name](const user_command &c) { return std::string(c.name) == name; });
}

}  // namespace

bool parse_volts(const std::string &text, int *millivolts)
{
    std::string number = lower(text);
    double scale = 1000;
    // "mv" is tried before "v" because "2500mv" ends in both; removing only the "v" would leave
    // "2500m", which is no number.
    if (number.size() > 2 && number.compare(number.size() - 2, 2, "mv") == 0) {
        number.resize(number.size() - 2);
        scale = 1;
    } else if (number.size() > 1 && number.back() == 'v') {
        number.pop_back();
    }
    std::replace(number.begin(), number.end(), ',', '.');
    double value = 0;
    const char *end = number.data() + number.size();
    auto [stop, failure] = std::from_chars(number.data(), end, value);
    if (failure != std::errc() || stop != end || number.empty())
        return false;
    // Rounding comes before the range test, so "-0.0004" becomes zero millivolts and is accepted.
    // The test is written as a negation so that "nan", which from_chars reads, fails it as well;
    // *millivolts is written only on success.
    const double mv = std::round(value * scale);
    if (!(mv >= 0 && mv <= board::SUPPLY_MV))
        return false;
    *millivolts = int(mv);
    return true;
}

std::string user_command_help()
{
    std::string lines;
    for (const user_command &command : COMMANDS)
        lines += (lines.empty() ? "" : "\n") + format("  %s\n      %s", command.usage, _(command.summary));
    return lines;
}

command_reply run_user_command(const std::string &line, avr_t *avr, pty_bridge &bridge)
{
    words args = split_words(line);
    // A copy, taken before the erase shifts the arguments down, so the message at the end can
    // quote the word as it was typed. An empty line gives "", which matches no command and gets
    // that message too.
    const std::string typed = args.empty() ? "" : args.front();
    if (!args.empty())
        args.erase(args.begin());
    for (const user_command &command : COMMANDS)
        if (lower(typed) == command.name)
            return command.run(avr, bridge, args);
    return say(format(_("unknown command \"%s\": type help for the list"), typed.c_str()));
}
