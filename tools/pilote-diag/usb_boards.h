// The boards of the pilote udev rule that are on USB, as udev sees them:
// the USB device, the drivers of its interfaces, and each serial device
// under it with what udev recorded (properties, tags, links).
#pragma once

#include "known_boards.h"

#include <string>
#include <vector>

struct serial_device {
    std::string name;  // ttyACM0, ttyUSB0...
    std::string node;  // /dev/ttyACM0
    std::vector<std::string> properties;  // "ID_MM_DEVICE_IGNORE=1"...
    std::vector<std::string> tags;        // uaccess, seat...
    std::vector<std::string> links;       // /dev/serial/by-id/..., /dev/serial/by-path/...
    std::string seat;                     // the logind seat it belongs to: udev's ID_SEAT, else seat0
};

struct usb_board {
    std::string name;  // the USB device's name in sysfs: 1-1, 2-1.3...
    std::string vendor;
    std::string product;
    const known_board* kind;
    std::vector<serial_device> ttys;
    std::vector<std::string> drivers;  // the drivers of its interfaces
};

// The known boards, in the order of their names.
std::vector<usb_board> boards_on_usb();

// How the library finds a board again after a replug: the by-id link when
// its USB device has a serial number (two clones without one share a by-id
// name), else the by-path link (the USB port it is in), else its name.
enum class identity_kind { serial_number, usb_port, name_only };

struct board_identity {
    identity_kind kind;
    std::string path;
};

board_identity identity_of(const serial_device& tty);
