/*
 * Builds the command lines as ASCII text and reads the board's answers back into structs. The
 * builders join their fields as decimals and end in line(), which adds the CR; an empty string
 * means there is nothing to send, so a caller must test for it. Both parsers match a two-character
 * prefix, give the rest to parse_fields and write the answer only on success. Nothing here keeps
 * state between calls.
 */
#include "recording/commands.h"

#include "firmware/pilote_board/pin_map.h"
#include "firmware/pilote_board/wire.h"

#include <cstdio>

namespace recording {

namespace {

std::string line(const std::string& body)
{
    // The CR is not counted: "RTA5r1023,4294967295" is exactly 20 characters and passes.
    return body.size() <= COMMAND_MAX ? body + '\r' : std::string();
}

std::string numbered(const char* name, uint32_t a, uint32_t b)
{
    return line(name + std::to_string(a) + ',' + std::to_string(b));
}

std::string sampling(const char* name, uint32_t mask, uint32_t cycles, uint32_t scans)
{
    // Zero scans pass here; burst_command refuses them before it calls.
    if (mask == 0 || mask > wire::CHANNEL_MASK_ALL || cycles == 0)
        return std::string();
    return line(name + std::to_string(mask) + ',' + std::to_string(cycles) + ',' + std::to_string(scans));
}

// Reads "n1,n2,...": exactly count unsigned decimals, nothing around them.
bool parse_fields(const std::string& text, uint32_t* fields, size_t count)
{
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 && (at >= text.size() || text[at++] != ','))
            return false;
        const size_t start = at;
        uint64_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + uint64_t(text[at++] - '0');
            // Tested at each digit, so value is at most UINT32_MAX before the next multiplication
            // and 64 bits cannot overflow, however long the number.
            if (value > UINT32_MAX)
                return false;
        }
        if (at == start)
            return false;
        fields[i] = uint32_t(value);
    }
    return at == text.size();
}

}  // namespace

std::string version_command() { return line("RV"); }
std::string keep_command() { return line("RK"); }
std::string stop_command() { return line("RX"); }

std::string continuous_command(uint32_t mask, uint32_t cycles, uint32_t scans)
{
    return sampling("RC", mask, cycles, scans);
}

std::string burst_command(uint32_t mask, uint32_t cycles, uint32_t scans)
{
    // The limit is on samples, scans times the channels set in mask. In 32 bits, 2147483648 scans
    // of two channels would wrap to 0 and pass.
    if (uint64_t(scans) * uint64_t(__builtin_popcount(mask)) > wire::BURST_SAMPLES || scans == 0)
        return std::string();
    return sampling("RB", mask, cycles, scans);
}

std::string trigger_command(char source, uint32_t number, bool rising, uint32_t level, uint32_t pre)
{
    const bool known = source == 'A' ? number < pin_map::ANALOG_INPUTS && level <= 1023
                                     : source == 'P' && pin_map::input_channel(int32_t(number)) >= 0 && level == 0;
    if (!known)
        return std::string();
    return line(std::string("RT") + source + std::to_string(number) + (rising ? 'r' : 'f') +
                std::to_string(level) + ',' + std::to_string(pre));
}

std::string edges_command(uint32_t pins, uint32_t count)
{
    if (pins == 0 || pins > wire::EDGE_PIN_MASK_ALL)
        return std::string();
    return numbered("RE", pins, count);
}

bool parse_version(const std::string& text, version_answer& answer)
{
    uint32_t f[4];
    // The prefix goes first: once it matches, text has two characters and substr(2) cannot throw.
    if (text.compare(0, 2, "RV") != 0 || !parse_fields(text.substr(2), f, 4) || f[0] == 0)
        return false;
    answer = {f[0], f[1], f[2], f[3]};
    return true;
}

bool parse_start(const std::string& text, start_answer& answer)
{
    uint32_t f[2];
    if (text.compare(0, 2, "R+") == 0 && parse_fields(text.substr(2), f, 2) && f[0] > 0) {
        answer = {true, f[0], f[1], 0};
        return true;
    }
    if (text.compare(0, 2, "R-") == 0 && parse_fields(text.substr(2), f, 1)) {
        answer = {false, 0, 0, f[0]};
        return true;
    }
    return false;
}

}  // namespace recording
