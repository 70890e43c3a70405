// The faults that keep a board from the library on a desktop machine, read
// from what the system shows (sysfs, /proc, udev's database and rules, the
// device nodes), each named with its fix on one line.
#pragma once

#include <string>
#include <vector>

// Lists the boards of the pilote udev rule found on USB, and under each
// serial device whether the library takes it back after a replug, and the
// faults that keep it from the library: no serial device (its driver is
// missing, or brltty claimed it), ModemManager free to probe it, a program
// holding it, permission refused. Then the programs that hold any of the
// other devices in `devices` (the scan's).
void print_field_faults(const std::vector<std::string>& devices);
