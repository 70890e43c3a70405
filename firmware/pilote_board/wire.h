// The recording's wire format, shared by the firmware and the host's
// parser: one header, read by avr-gcc and by the host's compilers alike.
// firmware/recording.md describes the commands and the frames.
#pragma once

#include "pin_map.h"

#include <stdint.h>

namespace wire {

constexpr uint8_t VERSION = 1;

// One byte opens every frame; the parser resynchronises on it and trusts a
// frame only when its check matches.
constexpr uint8_t SYNC = 0xA5;

// Frame types (the byte after SYNC).
constexpr uint8_t FRAME_SAMPLES = 'D';  // packed 10-bit conversions
constexpr uint8_t FRAME_EDGES = 'G';    // timed edges of the binary inputs
constexpr uint8_t FRAME_TRIGGER = 'T';  // the trigger fired (continuous)
constexpr uint8_t FRAME_END = 'Z';      // the recording has ended

// SYNC, type, count, index (2 bytes) before the payload; the check after it.
constexpr uint8_t HEADER_BYTES = 5;
constexpr uint8_t CHECK_BYTES = 2;

constexpr uint8_t SAMPLES_PER_FRAME = 64;  // 80 payload bytes
constexpr uint8_t SAMPLE_GROUP = 4;        // 4 samples in 5 bytes
constexpr uint8_t SAMPLE_GROUP_BYTES = 5;
constexpr uint8_t EDGES_PER_FRAME = 16;
constexpr uint8_t EDGE_BYTES = 5;          // pin and edge, then a 32-bit time
constexpr uint8_t END_BYTES = 10;

// A partial frame goes out once its first item is this old, so that a slow
// recording still reaches the host promptly.
constexpr uint16_t FLUSH_MS = 50;

// End reasons (the end frame's first payload byte).
constexpr uint8_t END_COUNT = 1;   // the count asked for was reached
constexpr uint8_t END_STOPPED = 2; // the host sent RX
constexpr uint8_t END_LEASE = 3;   // no R command for LEASE_MS

// A recording that hears no R command line for this long stops by itself.
constexpr uint16_t LEASE_MS = 2000;

// Refusals: "R-" and one of these, then CR.
constexpr uint8_t REFUSED_SYNTAX = 1;  // a field missing or not a number
constexpr uint8_t REFUSED_RATE = 2;    // period below what the mode can take
constexpr uint8_t REFUSED_COUNT = 3;   // more than the burst's memory holds
constexpr uint8_t REFUSED_BUSY = 4;    // a recording runs already

// The masks of "RC"/"RB" (A0 bit 0 up) and of "RE" (the inputs by channel).
constexpr uint8_t CHANNEL_MASK_ALL = (1 << pin_map::ANALOG_INPUTS) - 1;
constexpr uint8_t EDGE_PIN_MASK_ALL = (1 << pin_map::CHANNEL_COUNT) - 1;

// Edge bytes: bits 0-1 the input's channel (pin_map.h), bit 7 the level
// after it.
constexpr uint8_t EDGE_CHANNEL_BITS = 0x03;
constexpr uint8_t EDGE_RISING = 0x80;

constexpr uint32_t CLOCK_HZ = 16000000;
constexpr uint8_t EDGE_TICK_CYCLES = 8;  // timer 1 at prescaler 8: 0.5 us

// The burst's memory, in 10-bit samples.
constexpr uint16_t BURST_SAMPLES = 1024;

// Trigger hysteresis in counts: the signal must have been this far on the
// other side of the level before a crossing counts.
constexpr uint8_t HYSTERESIS_COUNTS = 4;

// CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF), bit by bit: small
// on the AVR and fast enough for 12 kB/s.
inline uint16_t crc16_update(uint16_t crc, uint8_t byte)
{
    crc = uint16_t(crc ^ byte << 8);
    for (uint8_t i = 0; i < 8; ++i)
        crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    return crc;
}

}  // namespace wire
