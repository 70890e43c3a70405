// A measurement program loaded while the board still streams a recording
// that a program left running when it died: the board cannot see a port
// close, and runs on until its lease ends, about when the load's start
// pause ends. The host plays that board: once the library has opened the
// line (its terminal settings show it), the double streams recording frames
// for STREAM_MS, then answers as the firmware does. The first calls after
// the load must give the board's answers, never a byte of those frames.
//
//   orphan_host LIBRARY [STREAM_MS]    (run by run_with_board.py, which answers the dialogs)
//
// STREAM_MS is 1500 by default, within the pause; past it (2300), the board's
// clock runs late against the host's, or the bridge still holds frames.
//
// Status: 0 right, 1 a wrong reading, 3 the library or an export missing.
#include "host_support.h"
#include "recording/frames.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// The lease ends this long into the load's 2000 ms pause, by default.
constexpr int STREAM_MS = 1500;
constexpr int SETTLE_MS = 50;
// The library's terminal settings: its start character, which a terminal
// keeps from cfmakeraw's 0x11 until the library sets it.
constexpr cc_t LIBRARY_VSTART = 0x15;

// Frames full of what a board's answer looks like: CRs, digits, and the
// bytes the letters answer.
std::string orphan_frames(uint16_t index)
{
    uint16_t samples[64];
    for (int i = 0; i < 64; ++i)
        samples[i] = uint16_t(i % 3 == 0 ? '\r' : i % 3 == 1 ? '7' : 0x3FF);
    return recording::samples_frame(index, samples, 64);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: orphan_host LIBRARY [STREAM_MS]\n");
        return 2;
    }
    const int stream_ms = argc == 3 ? std::atoi(argv[2]) : STREAM_MS;
    auto board = instant_board();
    const int watch = open(board->path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    std::atomic<bool> done{false};
    std::thread orphan([&] {
        termios t{};
        while (!done && (tcgetattr(watch, &t) != 0 || t.c_cc[VSTART] != LIBRARY_VSTART))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t0 = std::chrono::steady_clock::now();
        for (uint16_t n = 0; !done && std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(stream_ms);
             n = uint16_t(n + 64)) {
            board->send(orphan_frames(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(8));  // about the line's rate
        }
        recording::end_item end;
        end.reason = wire::END_LEASE;
        board->send(recording::end_frame(end));
    });

    void* library = load_library(argv[1], true);
    // As a program that draws its window before its first reading: whatever
    // still comes after the load waits in the line for the first letter.
    std::this_thread::sleep_for(std::chrono::milliseconds(SETTLE_MS));
    const double letters[6] = {LETTER_VOLTS, LETTER_VOLTS, LETTER_VOLTS, LETTER_VOLTS, LETTER_VOLTS, LETTER_VOLTS};
    const int32_t lines[6] = {LINE_ANSWER, LINE_ANSWER, LINE_ANSWER, LINE_ANSWER, LINE_ANSWER, LINE_ANSWER};
    const int wrong = library != nullptr ? wrong_readings(library, letters, lines) : -1;
    done = true;
    orphan.join();
    close(watch);
    if (wrong < 0)
        return 3;
    std::printf("%s\n", wrong == 0 ? "right" : "wrong");
    return wrong == 0 ? 0 : 1;
}
