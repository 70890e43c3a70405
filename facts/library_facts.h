// What the library does that pilote-diag explains to its user, written once
// for both: the devices the load's scan tries, the toolkits it looks for, and
// how long it waits for the board.
#pragma once

#include <cstdint>

// The scan's candidates: each prefix with the numbers 0 to LAST_CANDIDATE,
// in this order (/dev/ttyUSB0 to 20, then /dev/ttyACM0 to 20).
constexpr const char* CANDIDATE_PREFIXES[] = {"/dev/ttyUSB", "/dev/ttyACM"};
constexpr int32_t LAST_CANDIDATE = 20;

struct toolkit_library {
    const char* file;    // the name the loader looks up, as a map of /proc shows it
    const char* name;    // as users know it
    bool draws_dialogs;  // the dialogs are written for GTK 2 and GTK 3
};

// A program's own toolkit is looked for in this order, then the first of
// those that draw the dialogs that is installed is loaded.
constexpr toolkit_library TOOLKITS[] = {
    {"libgtk-x11-2.0.so.0", "GTK 2", true},
    {"libgtk-3.so.0",       "GTK 3", true},
    {"libgtk-4.so.1",       "GTK 4", false},
};

// An answer line (and the "EB" byte) may take this long, plus up to 1 ms.
constexpr int32_t ANSWER_LINE_MS = 1000;

// A letter's single byte may take this long, plus up to 1 ms. The firmware
// answers a letter at once, from readings it keeps fresh, but the board's
// USB-serial bridge holds what it sends: an Uno's 16U2 for up to 4.1 ms, an
// FTDI chip for its latency timer, 16 ms unless the driver runs it in
// low-latency mode; add a 1 ms USB frame each way. A board that answers
// returns as soon as its byte is in.
constexpr int32_t LETTER_BYTE_MS = 25;

// What a letter gives when its byte did not come: 2.5 V, which an input
// near 2.50 V reads too.
constexpr int32_t NO_LETTER_BYTE = 128;

// The board restarts when its port opens; its boot loader needs this long
// before the firmware listens. The load pauses this long after the open,
// and so does the reconnect after a replug.
constexpr int32_t BOARD_START_MS = 2000;
