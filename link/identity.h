// Which board a serial device is: after a cable knock only the same board is
// opened again, never another one that took its name.
#pragma once

#include "text/text.h"

struct board_identity {
    bytes path;        // the name to open again: a udev link, or the name as typed
    bytes usb_serial;  // the USB serial number behind it; empty when it has none
};

// Where sysfs and udev's /dev/serial links are; tests pass a tree of their own.
struct device_roots {
    bytes sys = "/sys";
    bytes serial_links = "/dev/serial";
};

// The identity of the device opened under the name typed. A name that is a
// symbolic link (udev's by-id and by-path links among them) is its own
// identity. Otherwise: the by-id link to the device when its USB device has
// a serial number (two clones without one share a by-id name), else the
// by-path link (the USB socket it is in), else the name as typed.
board_identity identify_board(const bytes& typed, const device_roots& roots = {});

// The serial number of the USB device above the tty device node, or empty
// when it has none (a pseudo-terminal, a clone without one).
bytes usb_serial_of(const bytes& device_node, const device_roots& roots = {});
