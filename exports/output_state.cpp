// The outputs' memory. Plain data, set up before any code runs: the load
// hook clears it before C++ objects of other files are built.
#include "exports/output_state.h"

int16_t output_state[OUTPUT_STATES];
given_value pwm_given[OUTPUT_PINS];
given_value binary_given[OUTPUT_PINS];

void output_state_clear()
{
    for (int16_t& s : output_state)
        s = 0;
    for (given_value& g : pwm_given)
        g = {};
    for (given_value& g : binary_given)
        g = {};
}
