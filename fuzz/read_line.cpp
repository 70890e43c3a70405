// read_line on any byte stream from the board. The fuzz input is written
// into the master side of a pseudo-terminal whose slave side is open as
// port 0, followed by one CR so that every line ends and no run waits out
// the one-second line limit (that limit is left to the unit tests).
//
// The line must hold the bytes before the first CR or LF, NUL bytes dropped,
// each one as char_from_code of its signed value; every byte after the
// terminator must still be waiting on the port, in order.
#include "fuzz/harness.h"

#include "link/board.h"
#include "link/port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Well below what a pseudo-terminal holds unread (4 KiB), so a write never
// has to wait for the reader.
constexpr size_t MAX_INPUT = 1024;

// How long the bytes left after the line may take to come through.
constexpr int32_t REST_MS = 2000;

int master = -1;

// How long the stream may take to come through before read_line runs.
constexpr int32_t STREAM_MS = 10000;

// On a loaded machine the kernel's copy to the slave side can fall behind,
// and the master then takes nothing for a while: wait until it takes more.
void write_all(const bytes& b)
{
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = write(master, b.data() + done, b.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        FUZZ_CHECK(n == 0 || errno == EAGAIN || errno == EINTR);
        pollfd writable{master, POLLOUT, 0};
        poll(&writable, 1, 100);
    }
}

// Waits until the whole stream is waiting on port 0, so that read_line's
// one-second limit, which the unit tests cover, never cuts a line here.
void wait_for_stream(size_t count)
{
    const int32_t t0 = clock_ms();
    while (port_available(BOARD_PORT) < static_cast<int32_t>(count) && elapsed_ms(t0) <= STREAM_MS)
        poll(nullptr, 0, 1);
    FUZZ_CHECK(port_available(BOARD_PORT) == static_cast<int32_t>(count));
}

// The bytes still waiting on port 0, once `count` of them have come.
bytes read_rest(size_t count)
{
    bytes rest;
    const int32_t t0 = clock_ms();
    while (rest.size() < count && elapsed_ms(t0) <= REST_MS) {
        unsigned char byte;
        if (port_read(BOARD_PORT, &byte, 1) == 1)
            rest += static_cast<char>(byte);
    }
    return rest;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    int slave = -1;
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        std::abort();
    // The slave stays open here too, so the line never hangs up.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    ports_init();
    const bytes path = name;
    const text device(path.begin(), path.end());
    if (port_open(BOARD_PORT, device.c_str(), 115200, 0, 8, 1.0f, 0, 1024, 1024) <= 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bytes stream = bytes(reinterpret_cast<const char*>(data), size < MAX_INPUT ? size : MAX_INPUT) + '\r';
    write_all(stream);
    wait_for_stream(stream.size());

    const text line = read_line();

    const size_t end = stream.find_first_of("\r\n");
    text expected;
    for (size_t i = 0; i < end; ++i)
        if (stream[i] != 0)
            expected += char_from_code(static_cast<int8_t>(stream[i]));
    FUZZ_CHECK(line == expected);

    const bytes after = stream.substr(end + 1);
    FUZZ_CHECK(read_rest(after.size()) == after);
    FUZZ_CHECK(port_available(BOARD_PORT) == 0);

    // The rest of query's path: the spaces trimmed, the line read as a number.
    const text trimmed = trim_spaces(line);
    FUZZ_CHECK(trimmed.empty() || (trimmed.front() != ' ' && trimmed.back() != ' '));
    FUZZ_CHECK(line.find(trimmed) != text::npos);
    parse_number(trimmed.c_str());
    return 0;
}
