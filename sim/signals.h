// What the simulated board's inputs are given from outside: a voltage on
// each analog input, constant or a signal of the board's time (a periodic
// wave, a capacitor charging), and trains of low pulses on the switch
// inputs, as a picket fence cuts a light gate.  Times are board cycles
// (board::cycles), which run on across resets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct avr_t;

namespace signals {

enum class shape { sine, square, triangle };

std::optional<shape> find_shape(const std::string &name);
// "sine|square|triangle", for usage messages.
constexpr const char *SHAPE_NAMES = "sine|square|triangle";

// What the commands accept.
constexpr double WAVE_MAX_HZ = 100000;
constexpr double TAU_MAX_MS = 1000000;
constexpr double PERIOD_MAX_MS = 1000000;
constexpr long PULSES_MAX = 1000000;
bool wave_fits(double frequency_hz, double mean_v, double amplitude_v);
bool charge_fits(double tau_ms, double to_v);
// Both the pulse and the gap between two at least a cycle of the board.
bool pulses_fit(double period_ms, double width_ms, long count);

// The signal on analog input `channel` (0 to 5): a constant (what the
// `analog` command gives), a wave from `now` on, or an exponential from the
// voltage at `now` towards `to_mv` with time constant `tau_ms`.
void set_constant(int channel, double millivolts);
void set_wave(int channel, shape form, double frequency_hz, double mean_mv, double amplitude_mv,
              uint64_t now);
void set_charge(int channel, double tau_ms, double to_mv, uint64_t now);

// The voltage on `channel` at board cycle `at`, held within 0 to 5000 mV as
// the pin's protection diodes hold it.
double analog_mv(int channel, uint64_t at);

// `count` low pulses of `width_ms` every `period_ms` on switch input `pin`,
// the first falling edge at once; the pin is high between them and after.
// Any train already on the pin ends.
void start_pulses(avr_t *avr, int pin, double period_ms, double width_ms, long count);
// Ends a train on `pin`, leaving the pin as it is.
void stop_pulses(avr_t *avr, int pin);
// After a reset of the chip (which drops its cycle timers): the trains go on.
void rearm_pulses(avr_t *avr);

}  // namespace signals
