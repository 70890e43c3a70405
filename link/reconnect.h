// Port 0 after a cable knock: the host's own calls look whether the board is
// back and open it again (the library has no thread and no signal handler),
// then give it the pause it needs to start.
#pragma once

#include <cstdint>

// The board restarts when its port opens; its boot loader needs this long
// before the firmware listens.
constexpr int32_t BOARD_START_MS = 2000;

enum class board_line {
    usable,    // open, or never opened (a port not open reads and writes nothing)
    away,      // lost and not back: exchanges run as on a port not open
    starting,  // opened again less than BOARD_START_MS ago: nothing to send or wait for
};

// Called once after each reopen, when the board's start pause is over and
// before anything else is sent to it: the board has forgotten what it was
// told, and the hook tells it again.
using board_back_hook = void (*)();

// Forgets any loss and reopen; called with ports_init.
void board_line_init(board_back_hook on_back = nullptr);

// Where port 0 stands; while it is lost, looks at most every 250 ms whether
// the board is back, and opens it again.
board_line check_board_line();

// True from a reopen until the first look after the start pause: a board
// that came back while an exchange was under way, and cannot answer it.
bool board_reopened();
