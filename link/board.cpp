// Board exchanges. All waiting is busy polling of port_available and the
// millisecond clock, one byte read at a time, with no sleep: the host's
// measurement loop wants its reading as soon as the byte is in.
#include "link/board.h"

#include "link/port.h"

#include <sched.h>

namespace {

// An answer line (and the "EB" byte) may take this long, plus up to 1 ms.
constexpr int32_t kAnswerLineMs = 1000;

// A letter's single byte may take this long, plus up to 1 ms. The firmware
// answers a letter at once, from readings it keeps fresh, but the board's
// USB-serial bridge holds what it sends: an Uno's 16U2 for up to 4.1 ms, an
// FTDI chip for its latency timer, 16 ms unless the driver runs it in
// low-latency mode; add a 1 ms USB frame each way. A byte that missed this
// wait would be taken as the answer of the next exchange, so the limit is
// generous; a board that answers returns as soon as its byte is in.
constexpr int32_t kLetterByteMs = 25;

// drain_input gives up after this long, so that a board flooding the line
// faster than it can be read cannot hold the host's call forever.
constexpr int32_t kDrainLimitMs = 1000;

constexpr text_char CR = 13;
constexpr text_char LF = 10;

// Polls until a byte is waiting or more than limit_ms have passed. The time
// limit is followed by one last look: a thread held off the processor between
// a look and the clock would otherwise miss the byte that came meanwhile.
// Each look gives the processor up to anything else ready to run: the kernel
// work that moves received bytes into the port's queue may be waiting for
// this very processor.
bool wait_for_byte(int32_t limit_ms)
{
    const int32_t t0 = clock_ms();
    while (port_available(BOARD_PORT) <= 0) {
        sched_yield();
        if (elapsed_ms(t0) > limit_ms)
            return port_available(BOARD_PORT) > 0;
    }
    return true;
}

}  // namespace

void drain_input()
{
    const int32_t t0 = clock_ms();
    unsigned char byte;
    while (port_available(BOARD_PORT) > 0 && port_read(BOARD_PORT, &byte, 1) > 0)
        if (elapsed_ms(t0) > kDrainLimitMs)
            return;
}

void send_command(const text& command)
{
    port_write_text(BOARD_PORT, command.c_str(), TEXT_BYTES);
}

text read_line()
{
    text line;
    const int32_t t0 = clock_ms();
    for (;;) {
        unsigned char byte;
        if (port_available(BOARD_PORT) > 0 && port_read(BOARD_PORT, &byte, 1) > 0) {
            const auto code = static_cast<int8_t>(byte);
            if (code == CR || code == LF)
                return line;
            const text_char c = char_from_code(code);
            if (c != 0)
                line += c;
        }
        if (elapsed_ms(t0) > kAnswerLineMs)
            return line;
    }
}

text query(const text& command)
{
    drain_input();
    send_command(command + CR);
    return trim_spaces(read_line());
}

int32_t request_byte(const text& letter)
{
    send_command(letter);
    unsigned char answer = 128;
    if (wait_for_byte(kLetterByteMs) && port_read(BOARD_PORT, &answer, 1) <= 0)
        answer = 128;
    return answer;
}

int32_t query_byte(const text& command)
{
    drain_input();
    send_command(command);
    unsigned char answer = 0;
    if (wait_for_byte(kAnswerLineMs) && port_read(BOARD_PORT, &answer, 1) <= 0)
        answer = 0;
    return answer;
}
