// board_sim [--bridge MODEL] FIRMWARE.elf
//
// Runs the board firmware on a simulated Uno, behind the USB-serial bridge
// MODEL (usb_bridge.cpp; none by default), prints the path of the
// pseudo-terminal its serial port is on as the first line of standard output,
// then answers the line commands of README.md, one line each, until end of
// input, "quit", SIGINT or SIGTERM.  simavr's own messages go to standard
// error, so standard output carries nothing but the path and the replies.

#include "board.h"
#include "commands.h"
#include "pty_bridge.h"

#include <sim_avr.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// Instructions between two looks at the terminal: about 10 µs of this
// machine's time, far below the millisecond the host gives a letter.
constexpr int STEPS_PER_PUMP = 64;
// Pumps between two looks at standard input and at the wall clock.
constexpr int PUMPS_PER_CHECK = 32;
// The firmware must have its receiver on by then, or something is wrong.
constexpr double BOOT_LIMIT_MS = 5000;
// Never run more than this far ahead of real time, so that a fast machine
// keeps the firmware's own time-outs at their real length.
constexpr int64_t AHEAD_LIMIT_US = 1000;
// Running behind real time by more than this is accepted and forgotten.
constexpr int64_t BEHIND_FORGIVEN_US = 10000;

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int)
{
    stop_requested = 1;
}

void log_to_stderr(avr_t *, const int level, const char *format, va_list args)
{
    if (level <= LOG_ERROR)
        std::vfprintf(stderr, format, args);
}

int64_t simulated_us(const avr_t *avr)
{
    return int64_t(board::cycles(avr) / (board::CLOCK_HZ / 1000000));
}

class simulator {
public:
    simulator(avr_t *avr, pty_bridge &bridge) : avr_(avr), bridge_(bridge) {}

    bool boot();
    void run();

private:
    bool steps();
    void read_commands();
    void run_buffered_lines();
    void pace();

    avr_t *avr_;
    pty_bridge &bridge_;
    std::string input_;
    bool done_ = false;
    double waiting_until_ms_ = -1;
    int64_t anchor_wall_ = 0, anchor_simulated_ = 0;
};

bool simulator::steps()
{
    for (int i = 0; i < STEPS_PER_PUMP; ++i)
        if (!board::step(avr_)) {
            std::fprintf(stderr, "board_sim: the firmware stopped\n");
            return false;
        }
    return true;
}

bool simulator::boot()
{
    while (!board::uart_listening(avr_))
        if (!steps() || board::elapsed_ms(avr_) > BOOT_LIMIT_MS)
            return false;
    return true;
}

void simulator::run_buffered_lines()
{
    size_t end;
    while (!done_ && waiting_until_ms_ < 0 && (end = input_.find('\n')) != std::string::npos) {
        std::string line = input_.substr(0, end);
        input_.erase(0, end + 1);
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        command_reply reply = run_command(line, avr_, bridge_);
        if (reply.wait_ms > 0) {
            waiting_until_ms_ = board::elapsed_ms(avr_) + reply.wait_ms;
            continue;
        }
        std::printf("%s\n", reply.line.c_str());
        done_ = reply.quit;
    }
}

void simulator::read_commands()
{
    if (waiting_until_ms_ >= 0) {
        if (board::elapsed_ms(avr_) < waiting_until_ms_)
            return;
        waiting_until_ms_ = -1;
        std::printf("ok\n");
        run_buffered_lines();
    }
    if (done_ || waiting_until_ms_ >= 0)
        return;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, 0) <= 0)
        return;
    char buffer[512];
    ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0) {
        done_ = count == 0 || errno != EINTR;
        return;
    }
    input_.append(buffer, size_t(count));
    run_buffered_lines();
}

void simulator::pace()
{
    int64_t ahead = (simulated_us(avr_) - anchor_simulated_) - (wall_us() - anchor_wall_);
    if (ahead < -BEHIND_FORGIVEN_US) {
        anchor_wall_ = wall_us();
        anchor_simulated_ = simulated_us(avr_);
    } else if (ahead > AHEAD_LIMIT_US) {
        // Sleep, but wake at once for a byte from the terminal or a command,
        // and in time for the bridge to release what it holds.
        int64_t sleep_us = std::min(ahead, bridge_.next_release_us() - wall_us());
        if (sleep_us <= 0)
            return;
        timespec limit{time_t(sleep_us / 1000000), long(sleep_us % 1000000) * 1000};
        pollfd fds[] = {{bridge_.master_fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        ppoll(fds, 2, &limit, nullptr);
    }
}

void simulator::run()
{
    anchor_wall_ = wall_us();
    anchor_simulated_ = simulated_us(avr_);
    for (int pumps = 0; !done_ && !stop_requested; ++pumps) {
        if (!steps())
            return;
        bridge_.pump();
        if (pumps % PUMPS_PER_CHECK == 0) {
            read_commands();
            pace();
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const bool bridge_given = argc == 4 && std::string(argv[1]) == "--bridge";
    if (argc != 2 && !bridge_given) {
        std::fprintf(stderr, "usage: board_sim [--bridge %s] FIRMWARE.elf\n",
                     bridge_model_names().c_str());
        return 2;
    }
    const bridge_model *model = bridge_given ? find_bridge_model(argv[2]) : &no_bridge();
    if (!model) {
        std::printf("error %s\n", unknown_bridge_model(argv[2]).c_str());
        return 2;
    }
    const char *firmware = argv[argc - 1];
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop{};
    stop.sa_handler = request_stop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    avr_global_logger_set(log_to_stderr);

    std::string error;
    auto avr = board::load(firmware, &error);
    pty_bridge bridge;
    if (!avr || !bridge.open(*avr, &error)) {
        std::fprintf(stderr, "board_sim: %s\n", error.c_str());
        return 1;
    }
    bridge.select_model(*model);
    simulator sim(*avr, bridge);
    if (!sim.boot()) {
        std::fprintf(stderr, "board_sim: the firmware never switched its serial receiver on\n");
        return 1;
    }
    std::printf("%s\n", bridge.path().c_str());
    sim.run();
    avr_terminate(*avr);
    return 0;
}
