// The boards connected, found in sysfs by their USB vendor and product (the
// boards of the udev rule): never by opening a device, since an open
// restarts an Arduino.
#pragma once

#include "link/identity.h"

#include <string>
#include <vector>

struct found_board {
    std::string node;   // /dev/ttyACM0
    std::string usb;    // "2341:0043"
    std::string name;   // the USB device's product name, when it gives one
    bool known = false; // its IDs are a board's (the udev rule's table)
};

// Every serial device on USB, boards and others, by device name.
std::vector<found_board> find_boards(const device_roots& roots = {});

// "/dev/ttyACM0 (2341:0043 Arduino Uno), /dev/ttyUSB0 (1a86:7523)"
std::string listed(const std::vector<found_board>& boards);
