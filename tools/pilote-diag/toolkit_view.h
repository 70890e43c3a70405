// Which toolkit a process holds, read from its memory map: the one the
// library draws its dialogs with (GTK 2 or GTK 3), or none (GTK 4 and no
// toolkit at all give no dialog).
#pragma once

#include <string>

// After the library was loaded here: the toolkit its load brought in.
void print_loaded_toolkit();

// pilote-diag --pid PID: the toolkit a running program holds, and what the
// library will do in it. The exit status: 0, or 1 when its map is unreadable.
int print_program_toolkit(const std::string& pid);
