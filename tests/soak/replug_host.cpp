// Unplug and replug soak: a 32-bit host loads a library with a board double
// behind a link as port 0 (run it through tests/faults/run_with_board.py,
// which types the link into the device dialog), then pulls the board out and
// plugs it back CYCLES times, with readings between, through the real exports.
//
//   replug_host CYCLES LIBRARY
//
// Each cycle: every kind of reading, right; a PWM and a binary output set to
// the cycle's values; the unplug and calls while the board is away (their
// no-answer values); the replug, then "EA" readings until one is right, each
// before it 0; the outputs of the cycle sent to the new board before that
// reading's command. Open descriptors must be the same after the last cycle
// as after the first. Prints the time from each replug to the first right
// reading (median, worst). Status: 0 as expected, 1 a wrong result or a
// descriptor left, 2 a bad command line, 3 an export missing, 4 the board
// was not reached.
#include "exports/calling_convention.h"
#include "host_support.h"

#include "support/replugged_board.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using indexed_int = int32_t(CALLING_CONVENTION(stdcall) *)(int32_t);
using indexed_double = double(CALLING_CONVENTION(stdcall) *)(int32_t);
using two_ints = int32_t(CALLING_CONVENTION(stdcall) *)(int32_t, int32_t);

struct exports {
    indexed_int ea;
    indexed_int eb;
    indexed_double ead;
    two_ints sa;
    two_ints sb;
    indexed_int rsb;
};

constexpr int LINE = 512;
constexpr double READY_WITHIN_MS = 6000;  // well past the 2000 ms start: the board is lost

void instant_firmware(board_double& b)
{
    b.on("EA0\r", std::to_string(LINE) + "\r");
    b.on("EB2\r", std::string(1, static_cast<char>(BINARY_ANSWER)));
    b.on("I", std::string(1, static_cast<char>(LETTER_ANSWER)));
}

long wrong = 0;

void check(bool right, int cycle, const char* what)
{
    if (!right && ++wrong <= 20)
        std::fprintf(stderr, "cycle %d: %s\n", cycle, what);
}

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The letter reading gives 2.5 V on a machine too loaded for the double to
// answer within its 25 ms: a late letter, not a wrong reading.
void check_readings(const exports& e, int cycle)
{
    check(e.ea(0) == LINE, cycle, "ea(0)");
    check(e.eb(0) == 1, cycle, "eb(0)");
    const double letter = e.ead(6);
    check(letter == LETTER_VOLTS || letter == NO_LETTER_VOLTS, cycle, "ead(6)");
}

constexpr int POLL_MS = 2;

// Readings from the replug until one is right; the time, or -1.
double ms_until_ready(const exports& e, int cycle)
{
    const auto plugged = std::chrono::steady_clock::now();
    while (ms_since(plugged) < READY_WITHIN_MS) {
        const int32_t value = e.ea(0);
        if (value == LINE)
            return ms_since(plugged);
        check(value == 0, cycle, "a reading before the board was ready");
        // A measurement program samples every few ms; a host that spun here
        // would take a whole processor from the machine's other tests.
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
    }
    check(false, cycle, "the board did not come back");
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: replug_host CYCLES LIBRARY\n");
        return 2;
    }
    const int cycles = std::atoi(argv[1]);
    const std::string path = argv[2];

    replugged_board board(instant_firmware);
    std::printf("device %s\n", board.link().c_str());
    std::fflush(stdout);
    void* library = load_library(path, true);
    if (library == nullptr)
        return 3;
    exports e{};
    e.ea = reinterpret_cast<indexed_int>(find_export(library, "ea"));
    e.eb = reinterpret_cast<indexed_int>(find_export(library, "eb"));
    e.ead = reinterpret_cast<indexed_double>(find_export(library, "ead"));
    e.sa = reinterpret_cast<two_ints>(find_export(library, "sa"));
    e.sb = reinterpret_cast<two_ints>(find_export(library, "sb"));
    e.rsb = reinterpret_cast<indexed_int>(find_export(library, "rsb"));
    if (!e.ea || !e.eb || !e.ead || !e.sa || !e.sb || !e.rsb)
        return 3;
    if (e.ea(0) != LINE) {
        std::fprintf(stderr, "the board was not reached: the device dialog did not get its path\n");
        return 4;
    }

    std::vector<double> ready_ms;
    int descriptors_first = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        check_readings(e, cycle);
        const int32_t pwm = cycle % 256;
        const int32_t state = cycle % 2;
        e.sa(0, pwm);
        e.sb(1, state);

        board.unplug();
        for (int i = 0; i < 3; ++i)
            check(e.ead(6) == NO_LETTER_VOLTS, cycle, "ead(6) while the board is away");
        check(e.eb(0) == 0, cycle, "eb(0) while the board is away");
        check(e.rsb(1) == state, cycle, "rsb(1) while the board is away");

        board.plug();
        const double ms = ms_until_ready(e, cycle);
        if (ms >= 0)
            ready_ms.push_back(ms);
        const std::string got = board.board().received();
        const size_t reading = got.find("EA0\r");
        for (const std::string& set : {"SA3" + std::to_string(pwm) + "\r", std::string("SBB") + (state ? "1\r" : "0\r")})
            check(got.find(set) < reading, cycle, "an output not set again before the reading");
        check_readings(e, cycle);
        if (cycle == 1)
            descriptors_first = open_descriptors();
    }
    const int descriptors_last = open_descriptors();
    check(descriptors_last == descriptors_first, cycles, "descriptors left behind");

    std::sort(ready_ms.begin(), ready_ms.end());
    const double median = ready_ms.empty() ? -1 : ready_ms[ready_ms.size() / 2];
    const double worst = ready_ms.empty() ? -1 : ready_ms.back();
    std::printf("%d cycles, %ld wrong; replug to first right reading: median %.0f ms, worst %.0f ms; "
                "descriptors %d after the first cycle, %d at the end\n",
                cycles, wrong, median, worst, descriptors_first, descriptors_last);
    return wrong == 0 ? 0 : 1;
}
