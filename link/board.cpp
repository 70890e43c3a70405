// Board exchanges. All waiting on an open port is busy polling of
// port_available and the millisecond clock, one byte read at a time, with no
// sleep: the host's measurement loop wants its reading as soon as the byte is
// in. A port that is not open (a load without a board, a board unplugged)
// gets no byte: its waits take the same time asleep between their looks.
#include "link/board.h"

#include "link/port.h"
#include "link/reconnect.h"

#include <sched.h>

#include <optional>

namespace {

// A byte that missed its wait (a letter's, an "EB" answer's) may still be
// inside the bridge (one that holds bytes longer than its timer says, a
// loaded hub), and would be taken as the answer of a later exchange. The
// exchange after it waits for that byte up to this long after the letter went
// out, or after the "EB" exchange gave up, and drops it.
constexpr int32_t LATE_BYTE_MS = 200;

// drain_input gives up after this long, so that a board flooding the line
// faster than it can be read cannot hold the host's call forever.
constexpr int32_t DRAIN_LIMIT_MS = 1000;

// A recording that a program left running when it died streams on until
// its lease ends, 2 s after that program's last command: within the start
// pause on the board's clock, but not always on ours (a board's resonator
// off by a fraction, frames still inside the bridge, a simulated board
// falling behind a loaded machine). drain_stream drops what comes until the
// line has been quiet this long, and gives up after the second limit.
constexpr int32_t STREAM_QUIET_MS = 100;
constexpr int32_t STREAM_END_MS = 2500;

// Between two looks at a port that is not open: a wait then ends within
// this much of its limit, and leaves the processor to the measurement
// program (a loop of readings with the board unplugged would otherwise keep
// a processor busy for as long as the board is away).
constexpr int32_t CLOSED_PORT_LOOK_US = 200;

constexpr text_char CR = 13;
constexpr text_char LF = 10;

// When the last letter's or "EB" byte did not come within its wait: the
// clock reading from which LATE_BYTE_MS are counted. The line owes that byte,
// and whichever exchange comes next must not take it for its own answer; a
// drain does not protect it, since the byte may still be inside the bridge
// when the drain runs.
// One debt for each numbered port: the measurement libraries talk to port 0
// alone, libpilote to one port for each board it has open. A designator
// that is no port number (never open as a board) has the last slot.
constexpr int32_t OWED_PORTS = 256;
std::optional<int32_t> owed_bytes[OWED_PORTS + 1];

std::optional<int32_t>& owed_byte_since(int32_t port)
{
    return owed_bytes[port >= 0 && port < OWED_PORTS ? port : OWED_PORTS];
}

// While port 0 is lost, a wait looks for the board too (at most every
// 250 ms, link/reconnect.h), and ends when it is back: the board then starts
// and cannot answer, and a host that reads in a loop gets its first right
// reading the start pause after the replug, not a wait later. A wait that
// follows such a look in the same exchange (a late byte's, then the line's)
// ends at once too.
bool board_back_meanwhile(int32_t port)
{
    if (port_lost(port))
        return check_board_line(port) == board_line::starting;
    return board_reopened(port);
}

// Sleeps between two looks while port 0 is not open; true when it slept.
bool rest_while_closed(int32_t port)
{
    if (port_is_open(port))
        return false;
    sleep_us(CLOSED_PORT_LOOK_US);
    return true;
}

// Polls until a byte is waiting or more than limit_ms have passed. The time
// limit is followed by one last look: a thread held off the processor between
// a look and the clock would otherwise miss the byte that came meanwhile.
// Each look gives the processor up to anything else ready to run: the kernel
// work that moves received bytes into the port's queue may be waiting for
// this very processor.
bool wait_for_byte(int32_t port, int32_t limit_ms)
{
    const int32_t t0 = clock_ms();
    while (port_available(port) <= 0) {
        if (board_back_meanwhile(port))
            return false;
        if (!rest_while_closed(port))
            sched_yield();
        if (elapsed_ms(t0) > limit_ms)
            return port_available(port) > 0;
    }
    return true;
}

// Waits for the byte a timed-out exchange owes, up to LATE_BYTE_MS after
// owed_byte_since, and drops it; called before an exchange that reads. Past
// that limit it only looks once, so the debt costs a silent board its wait a
// single time. Either way it is then forgotten.
void settle_owed_byte(int32_t port)
{
    std::optional<int32_t>& owed = owed_byte_since(port);
    if (!owed)
        return;
    const int32_t since = elapsed_ms(*owed);
    owed.reset();
    // A negative difference means the clock has wrapped since: long past.
    const bool in_time = since >= 0 && since <= LATE_BYTE_MS;
    const bool came = in_time ? wait_for_byte(port, LATE_BYTE_MS - since) : port_available(port) > 0;
    unsigned char byte;
    if (came)
        port_read(port, &byte, 1);
}

// False while the board starts after its port was opened again: it cannot
// take a command yet (its boot loader would take the bytes for its own), so
// nothing is sent and the exchange gives its no-answer value at once.
bool board_listening(int32_t port)
{
    if (check_board_line(port) != board_line::starting)
        return true;
    owed_byte_since(port).reset();  // a board that restarted owes nothing
    return false;
}

}  // namespace

void drain_input(int32_t port)
{
    const int32_t t0 = clock_ms();
    unsigned char byte;
    while (port_available(port) > 0 && port_read(port, &byte, 1) > 0)
        if (elapsed_ms(t0) > DRAIN_LIMIT_MS)
            return;
}

void drain_stream(int32_t port)
{
    if (port_available(port) <= 0)
        return;
    const int32_t t0 = clock_ms();
    unsigned char byte;
    while (elapsed_ms(t0) <= STREAM_END_MS && wait_for_byte(port, STREAM_QUIET_MS))
        port_read(port, &byte, 1);
}

bool send_command(const text& command, int32_t port)
{
    if (!board_listening(port))
        return false;
    return port_write_text(port, command.c_str(), TEXT_BYTES) > 0;
}

text read_line(int32_t port, int32_t limit_ms)
{
    text line;
    const int32_t t0 = clock_ms();
    for (;;) {
        unsigned char byte;
        if (port_available(port) > 0 && port_read(port, &byte, 1) > 0) {
            const auto code = static_cast<int8_t>(byte);
            if (code == CR || code == LF)
                return line;
            const text_char c = char_from_code(code);
            if (c != 0)
                line += c;
        }
        if (elapsed_ms(t0) > limit_ms || board_back_meanwhile(port))
            return line;
        rest_while_closed(port);
    }
}

text query(const text& command, int32_t port)
{
    if (!board_listening(port))
        return text();
    settle_owed_byte(port);
    drain_input(port);
    send_command(command + CR, port);
    return trim_spaces(read_line(port));
}

int32_t request_byte(const text& letter, int32_t port)
{
    if (!board_listening(port))
        return NO_LETTER_BYTE;
    settle_owed_byte(port);
    const bool sent = send_command(letter, port);
    const int32_t t0 = clock_ms();
    if (!wait_for_byte(port, LETTER_BYTE_MS)) {
        // A letter the line did not take (port 0 not open, board unplugged)
        // has no answer on its way.
        if (sent)
            owed_byte_since(port) = t0;
        return NO_LETTER_BYTE;
    }
    unsigned char answer = NO_LETTER_BYTE;
    if (port_read(port, &answer, 1) <= 0)
        answer = NO_LETTER_BYTE;
    return answer;
}

int32_t query_byte(const text& command, int32_t port, int32_t no_answer)
{
    if (!board_listening(port))
        return no_answer;
    settle_owed_byte(port);
    drain_input(port);
    const bool sent = send_command(command, port);
    if (!wait_for_byte(port, ANSWER_LINE_MS)) {
        if (sent)
            owed_byte_since(port) = clock_ms();
        return no_answer;
    }
    unsigned char answer = 0;
    if (port_read(port, &answer, 1) <= 0)
        return no_answer;
    return answer;
}
