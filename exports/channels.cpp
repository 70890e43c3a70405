// Channel operations, on the board's pins by channel index.
#include "exports/channels.h"

#include "firmware/pilote_board/pin_map.h"
#include "link/board.h"

#include <cmath>

namespace {

using pin_map::CHANNELS;

// Indices past the board's channels have no pin: eb and sb still send their
// command with pin 0, sa sends nothing.
constexpr int32_t CHANNELS_WITH_PINS = pin_map::CHANNEL_COUNT;

// ead reads analog inputs 0 to 5 as one byte through these letters.
constexpr int32_t FIRST_LETTER_INDEX = 6;
constexpr text_char BYTE_LETTERS[] = {'I', 'J', 'K', 'L', 'M', 'N'};
constexpr int32_t LETTER_COUNT = 6;

constexpr text_char CR = 13;

bool has_pins(int32_t index) { return index >= 0 && index < CHANNELS_WITH_PINS; }

text pwm_command(int32_t index, int32_t value)
{
    return TX("SA") + decimal_text(CHANNELS[index].pwm_output) + decimal_text(value) + CR;
}

// Pin 0 for an index without a pin; the state "1" only for the value 1.
text binary_command(int32_t index, int32_t value)
{
    const int32_t pin = has_pins(index) ? CHANNELS[index].binary_output : 0;
    return TX("SB") + hex_digit(static_cast<int16_t>(pin)) + (value == 1 ? TX("1") : TX("0")) + CR;
}

}  // namespace

void restore_outputs(int32_t port)
{
    for (int32_t i = 0; i < OUTPUT_PINS; ++i)
        if (pwm_given[i].given)
            send_command(pwm_command(i, pwm_given[i].value), port);
    for (int32_t i = 0; i < OUTPUT_PINS; ++i)
        if (binary_given[i].given)
            send_command(binary_command(i, binary_given[i].value), port);
}

int32_t ea(int32_t index)
{
    text command = TX("EA");
    // The channel character is the code 48 + index; a zero unit ends the
    // command there, its own CR included.
    const text_char channel = char_from_code(static_cast<int32_t>(48u + static_cast<uint32_t>(index)));
    if (channel != 0) {
        command += channel;
        command += CR;
    }
    const int64_t reading = parse_number(query(command).c_str());
    return static_cast<int16_t>(static_cast<uint16_t>(reading));
}

double ead(int32_t index)
{
    if (index >= FIRST_LETTER_INDEX && index - FIRST_LETTER_INDEX < LETTER_COUNT) {
        const int32_t b = request_byte(text(1, BYTE_LETTERS[index - FIRST_LETTER_INDEX]));
        return static_cast<double>(b) * 5.0 / 256.0;
    }
    const int64_t v = parse_number(query(TX("EA") + decimal_text(index) + CR).c_str());
    // volatile: each step is rounded to a double, as the x87 unit would
    // otherwise convert and multiply a reading beyond 2^53 in its wider format.
    volatile double volts = static_cast<double>(v);
    volts = volts * 5.0;
    return volts / 1024.0;
}

int32_t eb(int32_t index)
{
    const int32_t pin = has_pins(index) ? CHANNELS[index].binary_input : 0;
    return query_byte(TX("EB") + decimal_text(pin) + CR) != 0 ? 1 : 0;
}

int32_t sa(int32_t index, int32_t value)
{
    if (has_pins(index)) {
        pwm_given[index] = {true, value};
        send_command(pwm_command(index, value));
    }
    return value / 2;
}

double sad(int32_t index, double value)
{
    return static_cast<double>(sa(index, round_nearest(value))) / 2.0;
}

int32_t sb(int32_t index, int32_t value)
{
    const bool stored = index >= 0 && index < OUTPUT_STATES;
    if (stored)
        output_state[index] = static_cast<int16_t>(static_cast<uint16_t>(value));
    if (has_pins(index))
        binary_given[index] = {true, value};
    send_command(binary_command(index, value));
    return stored ? output_state[index] : 0;
}

int32_t rsa(int32_t) { return 0; }

double rsad(int32_t) { return 0.0; }

int32_t rsb(int32_t index)
{
    return index >= 0 && index < OUTPUT_STATES ? output_state[index] : 0;
}

int32_t round_nearest(double x)
{
    // NaN and the doubles that narrow to a single of magnitude 2^31 or more
    // (the halfway point to 2^31 is a tie, which goes to the even 2^31) are
    // out of range whatever the rounding does; testing them on the double,
    // with a comparison that stays quiet for NaN, keeps the narrowing below
    // from overflowing and every step from raising an exception that a host
    // may have unmasked.
    constexpr double NARROWS_OUT_OF_RANGE = 2147483584.0;
    if (!std::isless(std::fabs(x), NARROWS_OUT_OF_RANGE))
        return INT32_MIN;
    // volatile: the x87 unit would otherwise keep excess precision and skip
    // the two narrowings to single precision that decide values near a half.
    volatile float f = static_cast<float>(x);
    double r;
    if (std::isgreater(f, 0.0f)) {
        r = std::floor(static_cast<double>(f) + 0.5);
    } else {
        volatile float g = static_cast<float>(static_cast<double>(f) - 0.5);
        r = std::ceil(static_cast<double>(g));
    }
    // |f| is at most 2^31 - 128 here, so r is within the int32 range.
    return static_cast<int32_t>(r);
}

text hex_digit(int16_t value)
{
    if (value >= 0 && value <= 9)
        return text(1, static_cast<text_char>('0' + value));
    if (value >= 10 && value <= 15)
        return text(1, static_cast<text_char>('A' + value - 10));
    return text();
}
