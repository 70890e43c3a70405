// The Uno's pins by channel index, the one map of them: the sketch drives
// them, and the host's libraries name them (the measurement libraries by
// index, libpilote by pin).  It sits in the sketch's folder because the
// Arduino IDE builds a sketch from its folder alone; avr-gcc reads it as the
// host's compilers do.
#pragma once

#include <stdint.h>

namespace pin_map {

struct channel_pins {
  uint8_t binary_input;   // "EB", with its pull-up
  uint8_t pwm_output;     // "SA"
  uint8_t binary_output;  // "SB", "A" to "D" on the wire by index
};

// The recordings lean on two of these: 8 is ICP1, timer 1's capture, which
// times its edges to the tick, and 9 is timer 1's OC1A, which keeps its duty
// cycle while timer 1 counts a recording's period.  2, 4 and 7 are on port
// D, 8 on port B, each with its pin-change interrupt.
constexpr channel_pins CHANNELS[] = {
  {2, 3, 10},
  {4, 5, 11},
  {7, 6, 12},
  {8, 9, 13},
};
constexpr uint8_t CHANNEL_COUNT = sizeof CHANNELS / sizeof CHANNELS[0];

// A0 to A5, read by their ADC channel number.
constexpr uint8_t ANALOG_INPUTS = 6;

// The channel whose `column` is `pin`, or -1 when no channel has it there.
inline int8_t channel_of(uint8_t channel_pins::*column, int32_t pin)
{
  for (uint8_t i = 0; i < CHANNEL_COUNT; ++i)
    if (CHANNELS[i].*column == pin)
      return int8_t(i);
  return -1;
}

inline int8_t input_channel(int32_t pin) { return channel_of(&channel_pins::binary_input, pin); }
inline int8_t pwm_channel(int32_t pin) { return channel_of(&channel_pins::pwm_output, pin); }
inline int8_t output_channel(int32_t pin) { return channel_of(&channel_pins::binary_output, pin); }

}  // namespace pin_map
