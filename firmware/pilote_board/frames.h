// The recording's frames on the serial line (wire.h, firmware/recording.md).
#pragma once

#include <stdint.h>

#include "wire.h"

// 10-bit samples packed as on the wire: groups of 4 in 5 bytes, the low
// bytes first, then their high bits two by two.  put_sample runs in the
// conversion's interrupt, 40 000 times a second in a burst: no shifts by a
// variable count, which the AVR does a bit at a time.
inline void put_sample(uint8_t *packed, uint16_t at, uint16_t value)
{
  static const uint8_t HIGH_MASK[4] = {0x03, 0x0C, 0x30, 0xC0};
  static const uint8_t HIGH_UNIT[4] = {1, 4, 16, 64};
  uint8_t *group = packed + (at >> 2) * wire::SAMPLE_GROUP_BYTES;
  uint8_t slot = at & 3;
  group[slot] = uint8_t(value);
  group[4] = (group[4] & ~HIGH_MASK[slot]) | uint8_t(uint8_t(value >> 8) * HIGH_UNIT[slot]);
}

uint16_t get_sample(const uint8_t *packed, uint16_t at);

// A frame is written with frame_start, its payload byte by byte, then
// frame_finish, which adds the check.
void frame_start(uint8_t type, uint8_t count, uint16_t index);
void frame_byte(uint8_t byte);
void frame_finish();

void frame_word(uint16_t value);  // little-endian, as every number in a frame
void frame_long(uint32_t value);
