// Recordings timed by the board: continuous sampling, bursts into RAM and
// edge timing, on the "R" commands of firmware/recording.md.  While one
// runs it holds the ADC and timer 1; once it ends the board is as before.
#pragma once

#include <stdint.h>

bool recording_runs();

// A command line that starts with "R", without its CR.
void recording_command(const char *line, uint8_t length);

// Sends what the recording has for the host and ends it when it is over.
void recording_poll();

// True when recording_poll has nothing to do before the next interrupt.
// Called with interrupts off.
bool recording_waits();

// The host has set pin 9's duty cycle (analogWrite has run): while a
// recording runs timer 1 at its own period, the duty is scaled to it.
void recording_pin9_written(uint8_t duty);

// "RS": the stack probe's answer in a build that measures the stack
// (stack_probe.cpp); nothing otherwise.
void answer_stack_probe();

// The sketch's: the background conversions stop, their last result filed,
// before a recording takes the ADC, and start again after it.
void pause_analog_scan();
void resume_analog_scan();
