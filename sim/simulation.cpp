#include "simulation.h"

#include "board.h"

#include <sim_avr.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

namespace {

// At most this many instructions, or this much of the board's time (a step
// of a sleeping chip jumps to its next interrupt), between two looks at the
// terminal: 25 µs, less than a byte takes on the line at 115200 bit/s and far
// below the millisecond the host gives a letter. Each look is a read() of
// the terminal; more often, they cost a fifth of the simulation.
constexpr int STEPS_PER_PUMP = 256;
constexpr uint64_t CYCLES_PER_PUMP = 25 * (board::CLOCK_HZ / 1000000);
// Pumps between two looks at standard input and at the wall clock.
constexpr int PUMPS_PER_CHECK = 8;
// The firmware must have its receiver on by then, or something is wrong.
constexpr double BOOT_LIMIT_MS = 5000;
// Never run more than this far ahead of real time, so that a fast machine
// keeps the firmware's own time-outs at their real length.
constexpr int64_t AHEAD_LIMIT_US = 1000;
// For this long after bytes from the terminal, the simulator waits for
// real time to catch up awake, giving the processor up to anything else
// ready to run, instead of asleep: on a virtual machine a wake-up from sleep
// can take milliseconds, longer than the board's answer itself. A board
// nobody talks to sleeps.
constexpr int64_t AWAKE_AFTER_INPUT_US = 100000;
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

}  // namespace

void prepare_process()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop{};
    stop.sa_handler = request_stop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    avr_global_logger_set(log_to_stderr);
}

simulation::~simulation()
{
    if (avr_)
        avr_terminate(avr_);
}

bool simulation::start(const board_setup &setup, std::string *error)
{
    auto avr = board::load(setup.firmware, *setup.loader, error);
    if (!avr)
        return false;
    avr_ = *avr;
    if (!bridge_.open(avr_, setup.link, error))
        return false;
    bridge_.select_model(*setup.model);
    if (!setup.firmware.empty() && !boot()) {
        *error = "the firmware never switched its serial receiver on";
        return false;
    }
    return true;
}

bool simulation::steps()
{
    const uint64_t until = board::cycles(avr_) + CYCLES_PER_PUMP;
    for (int i = 0; i < STEPS_PER_PUMP && board::cycles(avr_) < until; ++i)
        if (!board::step(avr_)) {
            std::fprintf(stderr, "%s: the firmware stopped\n", program_.c_str());
            return false;
        }
    return true;
}

bool simulation::boot()
{
    while (!board::firmware_listening(avr_))
        if (!steps() || board::elapsed_ms(avr_) > BOOT_LIMIT_MS)
            return false;
    return true;
}

void simulation::show_prompt()
{
    if (prompt_.empty() || done_ || waiting())
        return;
    std::fputs(prompt_.c_str(), stdout);
    std::fflush(stdout);
}

void simulation::run_buffered_lines()
{
    size_t end;
    while (!done_ && !waiting() && (end = input_.find('\n')) != std::string::npos) {
        std::string line = input_.substr(0, end);
        input_.erase(0, end + 1);
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        // A client's open just before the command counts before it.
        bridge_.watch_opens();
        command_reply reply = (*run_line_)(line);
        if (reply.until_firmware) {
            waiting_for_firmware_ = true;
            waiting_until_ms_ = board::elapsed_ms(avr_) + BOOT_LIMIT_MS;
            continue;
        }
        if (reply.wait_ms > 0) {
            waiting_until_ms_ = board::elapsed_ms(avr_) + reply.wait_ms;
            continue;
        }
        if (!reply.line.empty())
            std::printf("%s\n", reply.line.c_str());
        done_ = reply.quit;
    }
}

void simulation::watch_firmware()
{
    const bool listening = board::firmware_listening(avr_);
    if (listening && !listening_)
        listening_since_ = board::cycles(avr_);
    listening_ = listening;
}

// Ends a wait that is over, printing its reply; false while it goes on.
bool simulation::wait_over()
{
    const bool listening = waiting_for_firmware_ && listening_;
    if (!listening && board::elapsed_ms(avr_) < waiting_until_ms_)
        return false;
    if (!waiting_for_firmware_)
        std::printf("ok\n");
    else if (listening)
        std::printf("ready %.3f\n",
                    double(listening_since_ - bridge_.last_reset_cycles()) * 1000.0 / board::CLOCK_HZ);
    else
        std::printf("error the firmware is not listening\n");
    waiting_until_ms_ = -1;
    waiting_for_firmware_ = false;
    return true;
}

void simulation::read_commands()
{
    bridge_.watch_opens();
    watch_firmware();
    if (waiting()) {
        if (!wait_over())
            return;
        run_buffered_lines();
        show_prompt();
    }
    if (done_ || waiting())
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
    show_prompt();
}

void simulation::pace()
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
        pollfd fds[] = {{bridge_.master_fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}, {bridge_.opens_fd(), POLLIN, 0}};
        if (wall_us() - bridge_.last_input_us() < AWAKE_AFTER_INPUT_US) {
            const int64_t until = wall_us() + sleep_us;
            while (wall_us() < until && poll(fds, 3, 0) == 0)
                sched_yield();
            return;
        }
        timespec limit{time_t(sleep_us / 1000000), long(sleep_us % 1000000) * 1000};
        ppoll(fds, 3, &limit, nullptr);
    }
}

void simulation::run(const command_runner &run_line, const std::string &prompt)
{
    run_line_ = &run_line;
    prompt_ = prompt;
    show_prompt();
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
