// The recording's frames on the serial line (wire.h, firmware/recording.md).
#pragma once

#include <stdint.h>

// 10-bit samples packed as on the wire: groups of 4 in 5 bytes, the low
// bytes first, then their high bits two by two.
void put_sample(uint8_t *packed, uint16_t at, uint16_t value);
uint16_t get_sample(const uint8_t *packed, uint16_t at);

// A frame is written with frame_start, its payload byte by byte, then
// frame_finish, which adds the check.
void frame_start(uint8_t type, uint8_t count, uint16_t index);
void frame_byte(uint8_t byte);
void frame_finish();

void frame_word(uint16_t value);  // little-endian, as every number in a frame
void frame_long(uint32_t value);
