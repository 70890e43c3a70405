// The device scan: which candidate serial devices open.
#pragma once

#include "text/text.h"

// The board's line settings. The scan's probes pass them too, and a probe
// applies none of them.
constexpr int32_t LINE_RATE = 115200;
constexpr int32_t LINE_PARITY = 0;
constexpr int32_t LINE_DATA_BITS = 8;
constexpr float LINE_STOP_BITS = 1.0f;
constexpr int32_t LINE_HANDSHAKE = 0;
constexpr int32_t LINE_BUFFER_BYTES = 1024;

// Opens the port with the line settings.
int32_t open_line(int32_t number, const text_char* device);

// "|" and the name of each candidate that opens (/dev/ttyUSB0 to 20, then
// /dev/ttyACM0 to 20), joined in that order; each probe is closed at once
// and leaves the device as it found it.
text list_ports();

// "/dev/ttyUSB" and the last character of the list.
text proposed_device(const text& list);
