// Channel operations: each maps the host's channel index to a board pin or
// command and runs one exchange on port 0.
#pragma once

#include "exports/output_state.h"
#include "text/text.h"

#include <cstdint>

// Sends the board the last value given to each output with a pin, PWM
// outputs first, each in index order: the hook that gives a board that came
// back (link/reconnect.h) what the program had set, on its port (0).
void restore_outputs(int32_t port);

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
