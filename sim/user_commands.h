// The commands typed at pilote-sim's prompt: the simulator's line commands
// (commands.h) in the words of someone setting up a lab, with values in
// volts and replies in sentences, in the user's language.
#pragma once

#include "commands.h"

#include <string>

struct avr_t;
class pty_bridge;

// Runs one line typed at the prompt.  A line it cannot run gets one line
// saying what it accepts; `quit` gets an empty reply that quits.
command_reply run_user_command(const std::string &line, avr_t *avr, pty_bridge &bridge);

// Every command with what it does, one a line, for `help`.
std::string user_command_help();

// Reads a voltage as typed: "2.5", "2,5", "2.5V", "2500mV" (any case); true
// and the nearest millivolt for 0 to 5 V.
bool parse_volts(const std::string &text, int *millivolts);
