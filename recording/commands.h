// The recording's command lines and the board's one-line answers to them
// (firmware/recording.md), built and read the same way by the library, the
// tests and the benchmarks.
#pragma once

#include <cstdint>
#include <string>

namespace recording {

// The firmware keeps at most this many characters of a line before its CR:
// a longer command is dropped whole as noise.
constexpr size_t COMMAND_MAX = 20;

// The lines, each ended by CR; empty when a field is out of the wire's range
// or the line would not fit COMMAND_MAX.
std::string version_command();   // "RV"
std::string keep_command();      // "RK"
std::string stop_command();      // "RX"
std::string continuous_command(uint32_t mask, uint32_t cycles, uint32_t scans);  // "RC"
std::string burst_command(uint32_t mask, uint32_t cycles, uint32_t scans);       // "RB"
// source: 'A' with an analog channel 0..5 and a level in counts, or 'P' with
// an input 2, 4, 7 or 8 (level 0); rising or falling; the scans kept before.
std::string trigger_command(char source, uint32_t number, bool rising, uint32_t level, uint32_t pre);
std::string edges_command(uint32_t pins, uint32_t count);  // "RE"

struct version_answer {
    uint32_t version = 0;
    uint32_t burst_samples = 0;
    uint32_t continuous_min_cycles = 0;
    uint32_t burst_min_cycles = 0;
};

// "RV1,1024,1880,400" (the CR already taken off); false for anything else.
bool parse_version(const std::string& line, version_answer& answer);

struct start_answer {
    bool accepted = false;
    uint32_t cycles = 0;         // R+: the period the board really uses
    uint32_t adc_prescaler = 0;  // R+: 128 down to 16 (0 for edges)
    uint32_t refusal = 0;        // R-: wire::REFUSED_*
};

// "R+cycles,adc" or "R-code"; false for anything else.
bool parse_start(const std::string& line, start_answer& answer);

}  // namespace recording
