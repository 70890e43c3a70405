// Port 0 after a cable knock: the host's own calls look whether the board is
// back and open it again (the library has no thread and no signal handler),
// then give it the pause it needs to start.
#pragma once

#include "facts/library_facts.h"  // BOARD_START_MS

#include <cstdint>

enum class board_line {
    usable,    // open, or never opened (a port not open reads and writes nothing)
    away,      // lost and not back: exchanges run as on a port not open
    starting,  // opened again less than BOARD_START_MS ago: nothing to send or wait for
};

// Called once after each reopen, when the board's start pause is over and
// before anything else is sent to it: the board has forgotten what it was
// told, and the hook tells it again. It is given the port.
using board_back_hook = void (*)(int32_t port);

// Each port is watched on its own: port 0 unless given (libpilote has one
// for each board).

// Forgets any loss and reopen of the port; called with ports_init, and
// before a port number is used for another board.
void board_line_init(board_back_hook on_back = nullptr, int32_t port = 0);

// Where the port stands; while it is lost, looks at most every 250 ms
// whether the board is back, and opens it again.
board_line check_board_line(int32_t port = 0);

// True from a reopen until the first look after the start pause: a board
// that came back while an exchange was under way, and cannot answer it.
bool board_reopened(int32_t port = 0);
