// Every kind of reading on the simulated board behind each model of a
// USB-serial bridge (board_sim --bridge): readings per second, median and
// longest time per call, beside two floors:
//
//   model floor   what the link itself costs at most: the bytes' time on the
//                 115200 bit/s wire, the wait for the next 1 ms USB frame
//                 that takes the command to the board, and the wait for the
//                 bridge's next flush tick that sends the answer on. Calls
//                 made one after the other start just after a tick, so the
//                 answer waits for nearly a whole tick: the median is near
//                 this floor, not half of it.
//   hand-written  the shortest exchange on the same simulated link, without
//                 the library: write the command, read the answer at once
//                 (a tight loop of non-blocking reads). The simulated board
//                 runs slower than real time here, so on the direct line
//                 this, not the wire time, is what a call can come down to.
//
// Every reading is checked against the inputs set.
//
//   links [calls-per-kind]        (default 200)
//
// The library's exchanges are called directly, on port 0 opened as the
// start-up opens the chosen device.
#include "sim_board.h"

#include "bench_support.h"
#include "exports/channels.h"
#include "lifecycle/scan.h"
#include "link/port.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double BYTE_MS = 10.0 / 115200 * 1000;  // start, 8 data bits, stop
constexpr double USB_FRAME_MS = 1.0;               // full-speed USB frame
constexpr int WARM_UP = 6;
constexpr double VREF = 5.0;

struct link_model {
    const char* name;   // board_sim's --bridge model
    double flush_ms;    // the bridge's flush period; 0: bytes go at once
    const char* what;
};

constexpr link_model MODELS[] = {
    {"none",     0.0,    "direct line (no bridge)"},
    {"uno",      4.096,  "Uno, ATmega16U2"},
    {"ftdi",     16.0,   "FTDI, latency timer 16 ms"},
    {"ftdi-low", 1.0,    "FTDI, low latency (1 ms)"},
};

// A0 to A5, none at 2.5 V, which a letter also gives when no byte came.
constexpr double ANALOG_VOLTS[6] = {0.5, 1.0, 2.0, 3.3, 4.0, 4.5};
constexpr int INPUT_PINS[4] = {2, 4, 7, 8};
constexpr int INPUT_LEVELS[4] = {1, 0, 0, 1};

int counts(double volts)
{
    return std::min(1023, static_cast<int>(volts * 1024 / VREF));
}

int digits(int n)
{
    return static_cast<int>(std::to_string(n).size());
}

struct call_kind {
    const char* name;
    int indexes;
    double (*call)(int32_t);
    double (*expected)(int32_t);
    double within;
    // Bytes on the wire before the firmware can answer, and in the answer.
    int (*command_bytes)(int32_t);
    int (*answer_bytes)(int32_t);
    // The hand-written exchange: what it sends, and whether its answer is a
    // line (read up to its CR) or one byte.
    std::string (*command)(int32_t);
    bool line;
};

const call_kind KINDS[] = {
    {"ea 0-5", 6,
     [](int32_t i) { return static_cast<double>(ea(i)); },
     [](int32_t i) { return static_cast<double>(counts(ANALOG_VOLTS[i])); }, 1.0,
     [](int32_t) { return 4; },  // "EA", the digit, CR: the second CR comes meanwhile
     [](int32_t i) { return digits(counts(ANALOG_VOLTS[i])) + 1; },
     [](int32_t i) { return "EA" + std::to_string(i) + "\r\r"; }, true},
    {"ead 0-5", 6,
     [](int32_t i) { return ead(i); },
     [](int32_t i) { return counts(ANALOG_VOLTS[i]) * VREF / 1024; }, 1.01 * VREF / 1024,
     [](int32_t) { return 4; },
     [](int32_t i) { return digits(counts(ANALOG_VOLTS[i])) + 1; },
     [](int32_t i) { return "EA" + std::to_string(i) + "\r\r"; }, true},
    {"ead 6-11 (letters)", 6,
     [](int32_t i) { return ead(i + 6); },
     [](int32_t i) { return (counts(ANALOG_VOLTS[i]) >> 2) * VREF / 256; }, 1.01 * VREF / 256,
     [](int32_t) { return 1; },
     [](int32_t) { return 1; },
     [](int32_t i) { return std::string(1, static_cast<char>('I' + i)); }, false},
    {"eb 0-3", 4,
     [](int32_t i) { return static_cast<double>(eb(i)); },
     [](int32_t i) { return static_cast<double>(INPUT_LEVELS[i]); }, 0.0,
     [](int32_t) { return 4; },  // "EB", the pin, CR
     [](int32_t) { return 1; },
     [](int32_t i) { return "EB" + std::to_string(INPUT_PINS[i]) + "\r"; }, false},
};

// The shortest exchange by hand on its own descriptor of the same terminal;
// false when the answer did not come within a second.
bool hand_exchange(int fd, const std::string& command, bool line)
{
    if (write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size()))
        return false;
    const double give_up = now_us() + 1e6;
    char c;
    while (now_us() < give_up)
        if (read(fd, &c, 1) == 1 && (!line || c == '\r'))
            return true;
    return false;
}



bool set_inputs(sim_board& board)
{
    for (int ch = 0; ch < 6; ++ch)
        if (board.command("analog " + std::to_string(ch) + " " +
                          std::to_string(std::lround(ANALOG_VOLTS[ch] * 1000))) != "ok")
            return false;
    for (int i = 0; i < 4; ++i)
        if (board.command("input " + std::to_string(INPUT_PINS[i]) + " " +
                          std::to_string(INPUT_LEVELS[i])) != "ok")
            return false;
    return board.command("wait 5") == "ok";
}

void print_row(const link_model& model, const call_kind& kind, int calls, int hand_fd)
{
    std::vector<double> took, by_hand;
    double floor = 0;
    int wrong = 0;
    for (int n = 0; n < WARM_UP; ++n)
        kind.call(n % kind.indexes);
    const double start = now_us();
    for (int n = 0; n < calls; ++n) {
        const int32_t index = n % kind.indexes;
        const double t0 = now_us();
        const double got = kind.call(index);
        took.push_back((now_us() - t0) / 1000);
        if (!(std::fabs(got - kind.expected(index)) <= kind.within))
            ++wrong;
        const double wire = (kind.command_bytes(index) + kind.answer_bytes(index)) * BYTE_MS;
        const double frame = model.flush_ms > 0 ? USB_FRAME_MS : 0.0;
        floor = std::max(floor, wire + frame + model.flush_ms);
    }
    const double seconds = (now_us() - start) / 1e6;
    for (int n = 0; n < calls; ++n) {
        const double t0 = now_us();
        if (!hand_exchange(hand_fd, kind.command(n % kind.indexes), kind.line))
            ++wrong;
        by_hand.push_back((now_us() - t0) / 1000);
    }
    const double median = percentile(took, 0.5), hand = percentile(by_hand, 0.5);
    std::printf("| %s | %s | %.0f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %d |\n", model.what,
                kind.name, calls / seconds, median, percentile(took, 1.0), floor, median / floor, hand,
                median / hand, wrong);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
    if (calls <= 0) {
        std::fprintf(stderr, "usage: links [calls-per-kind]\n");
        return 2;
    }
    std::printf("%d calls of each kind, one after the other; times in ms. Model floor: wire time + "
                "USB frame + bridge tick. Hand-written: the shortest exchange on the same link.\n\n",
                calls);
    std::printf("| board link | reading | per s | median | max | model floor | median/floor "
                "| hand-written | median/hand | wrong |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const link_model& model : MODELS) {
        sim_board board(sim_path(), firmware_path(), model.flush_ms > 0 ? model.name : "");
        if (!board.ok() || !set_inputs(board)) {
            std::fprintf(stderr, "links: the simulated board (%s): %s\n", model.name,
                         board.problem().c_str());
            return 1;
        }
        ports_init();
        const text device(board.path().begin(), board.path().end());
        if (open_line(0, device.c_str()) <= 0) {
            std::fprintf(stderr, "links: cannot open %s\n", board.path().c_str());
            return 1;
        }
        const int hand_fd = open_hand_port(board.path());
        for (const call_kind& kind : KINDS)
            print_row(model, kind, calls, hand_fd);
        close(hand_fd);
        ports_end();
    }
    return 0;
}
