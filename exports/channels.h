// Channel operations: each maps the host's channel index to a board pin or
// command and runs one exchange on port 0.
#pragma once

#include "text/text.h"

#include <cstdint>

constexpr int32_t OUTPUT_STATES = 9;

// The state last given to each binary output, indices 0 to 8; indices 4 to 8
// have no pin. Never sent to the board nor read from it.
extern int16_t output_state[OUTPUT_STATES];
void output_state_clear();

int32_t ea(int32_t index);
double ead(int32_t index);
int32_t eb(int32_t index);
int32_t sa(int32_t index, int32_t value);
double sad(int32_t index, double value);
int32_t sb(int32_t index, int32_t value);
int32_t rsa(int32_t index);
double rsad(int32_t index);
int32_t rsb(int32_t index);

// Nearest integer with halves away from zero, decided in single precision;
// INT32_MIN for NaN and for values outside the int32 range.
int32_t round_nearest(double x);

// "0" to "9" and "A" to "F" for 0 to 15, the empty text otherwise.
text hex_digit(int16_t value);
