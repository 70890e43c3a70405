/*
 * Gives the voltage on the analog inputs and plays trains of low pulses on a few digital pins,
 * both timed in board cycles. An analog signal is kept as a formula with its starting cycle, and
 * analog_mv() evaluates it for whatever cycle is asked, so nothing runs between two readings. A
 * pulse train is driven by a simavr cycle timer instead: start_pulses() arms it, then on_edge()
 * drives the pin and returns the time of the next edge until the last one is done. Ranges are
 * tested apart from the setters, by wave_fits(), charge_fits() and pulses_fit().
 */
#include "signals.h"

#include "board.h"
#include "chip_io.h"

#include <sim_avr.h>
#include <sim_cycle_timers.h>

#include <algorithm>
#include <cmath>

namespace signals {
namespace {

struct analog_signal {
    enum { constant, wave, charge } kind = constant;
    shape form = shape::sine;
    double level_mv = 0;      // the constant; the charge's start
    double mean_mv = 0, amplitude_mv = 0, frequency_hz = 0;
    double to_mv = 0, tau_cycles = 1;
    uint64_t since = 0;
};

analog_signal analog[board::ANALOG_INPUTS];

double seconds(uint64_t cycles)
{
    return double(cycles) / board::CLOCK_HZ;
}

// One period of each shape, in phase with the sine: from the mean, rising.
double unit_wave(shape form, double phase)
{
    // Only the fraction of a turn counts: a phase of 2.25 reads as 0.25, the crest of the sine.
    const double turn = phase - std::floor(phase);
    switch (form) {
    case shape::sine:
        return std::sin(2 * M_PI * turn);
    case shape::square:
        return turn < 0.5 ? 1 : -1;
    case shape::triangle:
        // The three pieces meet at 1 (turn 0.25) and -1 (turn 0.75), and the last climbs back to 0
        // at the end of the turn.
        return turn < 0.25 ? 4 * turn : turn < 0.75 ? 2 - 4 * turn : 4 * turn - 4;
    }
    return 0;
}

struct pulse_train {
    int pin = 0;
    bool running = false;
    uint64_t start = 0;           // board cycle of the first falling edge
    uint64_t period = 0, width = 0;
    long count = 0;
    long edge = 0;                // the next edge: 2k falls, 2k+1 rises
};

// The timers hold pointers to these elements, so they must stay in place while a train runs.
pulse_train trains[] = {{2}, {4}, {7}, {8}};

pulse_train *train_on(int pin)
{
    for (pulse_train &train : trains)
        if (train.pin == pin)
            return &train;
    return nullptr;
}

uint64_t edge_time(const pulse_train &train)
{
    // Counted from the start each time, so rounding never builds up: edge 3 is at start + period +
    // width, the rise of the second pulse.
    return train.start + uint64_t(train.edge / 2) * train.period + (train.edge % 2 ? train.width : 0);
}

// The train's edges, each at its board cycle; returns the next one's.
avr_cycle_count_t on_edge(avr_t *avr, avr_cycle_count_t when, void *param)
{
    auto &train = *static_cast<pulse_train *>(param);
    if (!train.running)
        return 0;
    {
        chip::at_event event(when);
        board::drive_switch(avr, train.pin, train.edge % 2 == 1);
    }
    // Two edges a pulse: with a count of 3, edges 0 to 5 are driven, and the train ends after a
    // rise.
    if (++train.edge >= 2 * train.count) {
        train.running = false;
        return 0;
    }
    return board::avr_cycle_of(avr, edge_time(train));
}

void arm(avr_t *avr, pulse_train &train)
{
    const uint64_t at = board::avr_cycle_of(avr, edge_time(train));
    // The timer takes a delay, not a date; an edge already past gets 0, as the unsigned difference
    // would wrap.
    avr_cycle_timer_register(avr, at > avr->cycle ? at - avr->cycle : 0, on_edge, &train);
}

}  // namespace

std::optional<shape> find_shape(const std::string &name)
{
    if (name == "sine")
        return shape::sine;
    if (name == "square")
        return shape::square;
    if (name == "triangle")
        return shape::triangle;
    return std::nullopt;
}

bool wave_fits(double frequency_hz, double mean_v, double amplitude_v)
{
    const double full_scale = board::SUPPLY_MV / 1000.0;
    // Mean and amplitude are bounded separately, so peaks may pass the supply or zero; analog_mv()
    // clips them.
    return frequency_hz > 0 && frequency_hz <= WAVE_MAX_HZ && mean_v >= 0 && mean_v <= full_scale &&
           amplitude_v >= 0 && amplitude_v <= full_scale;
}

bool charge_fits(double tau_ms, double to_v)
{
    return tau_ms > 0 && tau_ms <= TAU_MAX_MS && to_v >= 0 && to_v <= board::SUPPLY_MV / 1000.0;
}

bool pulses_fit(double period_ms, double width_ms, long count)
{
    const double cycle_ms = 1000.0 / board::CLOCK_HZ;
    // At least one cycle low and one high keeps successive edges apart once rounded to cycles.
    return period_ms <= PERIOD_MAX_MS && width_ms >= cycle_ms && period_ms - width_ms >= cycle_ms &&
           count >= 1 && count <= PULSES_MAX;
}

void set_constant(int channel, double millivolts)
{
    analog[channel] = analog_signal{};
    analog[channel].level_mv = millivolts;
}

void set_wave(int channel, shape form, double frequency_hz, double mean_mv, double amplitude_mv,
              uint64_t now)
{
    analog_signal &signal = analog[channel];
    signal = analog_signal{};
    signal.kind = analog_signal::wave;
    signal.form = form;
    signal.frequency_hz = frequency_hz;
    signal.mean_mv = mean_mv;
    signal.amplitude_mv = amplitude_mv;
    signal.since = now;
}

void set_charge(int channel, double tau_ms, double to_mv, uint64_t now)
{
    // Read before the old signal is overwritten, so that the charge starts from the voltage of
    // this moment.
    const double from = analog_mv(channel, now);
    analog_signal &signal = analog[channel];
    signal = analog_signal{};
    signal.kind = analog_signal::charge;
    signal.level_mv = from;
    signal.to_mv = to_mv;
    signal.tau_cycles = tau_ms * board::CLOCK_HZ / 1000.0;
    signal.since = now;
}

double analog_mv(int channel, uint64_t at)
{
    const analog_signal &signal = analog[channel];
    const uint64_t since = at > signal.since ? at - signal.since : 0;
    // A charge from 0 towards 1000 mV reads about 632 mV after one tau.
    double mv = signal.level_mv;
    if (signal.kind == analog_signal::wave)
        mv = signal.mean_mv +
             signal.amplitude_mv * unit_wave(signal.form, signal.frequency_hz * seconds(since));
    else if (signal.kind == analog_signal::charge)
        mv = signal.to_mv + (signal.level_mv - signal.to_mv) * std::exp(-double(since) / signal.tau_cycles);
    return std::clamp(mv, 0.0, double(board::SUPPLY_MV));
}

void start_pulses(avr_t *avr, int pin, double period_ms, double width_ms, long count)
{
    pulse_train &train = *train_on(pin);
    train.running = true;
    train.start = board::cycles(avr);
    train.period = uint64_t(std::llround(period_ms * board::CLOCK_HZ / 1000.0));
    train.width = uint64_t(std::llround(width_ms * board::CLOCK_HZ / 1000.0));
    train.count = count;
    train.edge = 0;
    arm(avr, train);
}

void stop_pulses(avr_t *avr, int pin)
{
    if (pulse_train *train = train_on(pin)) {
        train->running = false;
        // The train's address picks out its own timer, so the other pins' trains go on.
        avr_cycle_timer_cancel(avr, on_edge, train);
    }
}

void rearm_pulses(avr_t *avr)
{
    // Start and edge number are kept here, so a train resumes at its next undriven edge.
    for (pulse_train &train : trains)
        if (train.running)
            arm(avr, train);
}

}  // namespace signals
