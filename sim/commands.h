// The simulator's line commands on standard input; the language is in
// README.md.  Each command gets exactly one line back.
#pragma once

#include <string>
#include <vector>

struct avr_t;
class pty_bridge;

struct command_reply {
    std::string line;          // without its newline
    double wait_ms = 0;        // > 0: hold the line back until this much simulated time has passed
    bool until_firmware = false;  // hold it back until the firmware listens (the reply is then the loop's)
    bool quit = false;
};

// The words of a command line, split at blanks.
std::vector<std::string> split_words(const std::string &line);

// printf into a string: a reply line.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

command_reply run_command(const std::string &line, avr_t *avr, pty_bridge &bridge);
