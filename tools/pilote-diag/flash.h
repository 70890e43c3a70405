// pilote-diag --flash [DEVICE]: puts the packaged firmware on the board with
// avrdude through the board's boot loader, then checks that the board
// answers "EA0", saying what it did in the user's language.
#pragma once

#include <string>

// Flashes the board on `device` (empty: the first serial device that opens,
// in the library's order); the exit status: 0 once the board answers.
int flash_board(const std::string& device);
