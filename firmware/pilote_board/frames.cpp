/*
 * Writes frames to Serial while frame_check gathers their CRC from frame_start to frame_finish, so
 * one frame must end before another starts; get_sample unpacks samples.
 */
#include "frames.h"

#include "wire.h"

#include <Arduino.h>

namespace {

uint16_t frame_check;

}  // namespace


uint16_t get_sample(const uint8_t *packed, uint16_t at)
{
  const uint8_t *group = packed + (at >> 2) * wire::SAMPLE_GROUP_BYTES;
  uint8_t slot = at & 3;
  // For at = 6, slot 2 of the second group, the high bits are bits 4 and 5 of group[4].
  return group[slot] | (uint16_t((group[4] >> (slot * 2)) & 3) << 8);
}

void frame_byte(uint8_t byte)
{
  frame_check = wire::crc16_update(frame_check, byte);
  Serial.write(byte);
}

void frame_word(uint16_t value)
{
  frame_byte(uint8_t(value));
  frame_byte(uint8_t(value >> 8));
}

void frame_long(uint32_t value)
{
  frame_word(uint16_t(value));
  frame_word(uint16_t(value >> 16));
}

void frame_start(uint8_t type, uint8_t count, uint16_t index)
{
  // Bypasses frame_byte, so the check leaves out the sync byte.
  Serial.write(wire::SYNC);
  frame_check = 0xFFFF;
  frame_byte(type);
  frame_byte(count);
  frame_word(index);
}

void frame_finish()
{
  uint16_t check = frame_check;
  Serial.write(uint8_t(check));
  Serial.write(uint8_t(check >> 8));
}
