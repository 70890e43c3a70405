// A measurement program loaded while the board still streams a recording
// that a program left running when it died: the board cannot see a port
// close, and runs on until its lease ends, within the load's start pause.
// The host plays that board: once the library has opened the line (its
// terminal settings show it), the double streams recording frames for
// ORPHAN_MS, then answers as the firmware does. The first calls after the
// load must give the board's answers, never a byte of those frames.
//
//   orphan_host LIBRARY     (run by run_with_board.py, which answers the dialogs)
//
// Status: 0 right, 1 a wrong reading, 3 the library or an export missing.
#include "exports/calling_convention.h"
#include "host_support.h"
#include "recording/frames.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// The lease ends this long into the load's 2000 ms pause.
constexpr int ORPHAN_MS = 1500;
// The library's terminal settings: its start character, which a terminal
// keeps from cfmakeraw's 0x11 until the library sets it.
constexpr cc_t LIBRARY_VSTART = 0x15;

using ea_form = int32_t CALLING_CONVENTION(stdcall) (*)(int32_t);
using ead_form = double CALLING_CONVENTION(stdcall) (*)(int32_t);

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
    if (argc != 2) {
        std::fprintf(stderr, "usage: orphan_host LIBRARY\n");
        return 2;
    }
    auto board = instant_board();
    const int watch = open(board->path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    std::atomic<bool> done{false};
    std::thread orphan([&] {
        termios t{};
        while (!done && (tcgetattr(watch, &t) != 0 || t.c_cc[VSTART] != LIBRARY_VSTART))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t0 = std::chrono::steady_clock::now();
        for (uint16_t n = 0; !done && std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(ORPHAN_MS);
             n = uint16_t(n + 64)) {
            board->send(orphan_frames(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(8));  // about the line's rate
        }
        recording::end_item end;
        end.reason = wire::END_LEASE;
        board->send(recording::end_frame(end));
    });

    void* library = load_library(argv[1], true);
    if (library == nullptr)
        return 3;
    const auto ea = reinterpret_cast<ea_form>(find_export(library, "ea"));
    const auto ead = reinterpret_cast<ead_form>(find_export(library, "ead"));
    if (ea == nullptr || ead == nullptr)
        return 3;
    int wrong = 0;
    // A letter first: it drains nothing before it, and would take a stale
    // byte for its answer.
    for (int32_t letter = 6; letter < 12; ++letter) {
        const double v = ead(letter);
        if (v != LETTER_VOLTS) {
            std::printf("letter %d: %g V, not %g\n", letter, v, LETTER_VOLTS);
            ++wrong;
        }
    }
    for (int32_t channel = 0; channel < 6; ++channel) {
        const int32_t v = ea(channel);
        if (v != LINE_ANSWER) {
            std::printf("EA%d: %d, not %d\n", channel, v, LINE_ANSWER);
            ++wrong;
        }
    }
    done = true;
    orphan.join();
    close(watch);
    std::printf("%s\n", wrong == 0 ? "right" : "wrong");
    return wrong == 0 ? 0 : 1;
}
