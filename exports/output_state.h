// What the program last gave the board's outputs. A board restarts when its
// line is opened again after a cable knock and forgets its outputs; the
// channel operations set them again from here.
#pragma once

#include "firmware/pilote_board/pin_map.h"

#include <cstdint>

constexpr int32_t OUTPUT_STATES = 9;

// The state last given to each binary output, indices 0 to 8; indices 4 to 8
// have no pin. rsb reads it back; the board is never asked.
extern int16_t output_state[OUTPUT_STATES];

// The value last given to an output with a pin, by channel index 0 to 3: to
// sa (or sad) for a PWM output, to sb for a binary one.
struct given_value {
    bool given;
    int32_t value;
};
constexpr int32_t OUTPUT_PINS = pin_map::CHANNEL_COUNT;
extern given_value pwm_given[OUTPUT_PINS];
extern given_value binary_given[OUTPUT_PINS];

// Forgets every state and value; called at load.
void output_state_clear();
