// Round trip of ea(0) against a pseudo-terminal whose master side answers
// "512" CR to every "EA0" CR at once, compared in the same run with a minimal
// hand-written exchange over the same pseudo-terminal and with Debian's
// python3-serial. Prints the median of each and the ratios.
//
//   roundtrip [iterations]        (default 5000 for each of the C loops)
#include "bench_support.h"
#include "exports/channels.h"
#include "lifecycle/scan.h"
#include "link/port.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int ROUNDS = 5;  // the two C loops take turns, so drift hits both
constexpr int WARM_UP = 200;

double now_us()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}


// The board: busy-reads the master and answers each "EA0" CR with "512" CR.
// The second CR of the command matches nothing and is ignored.
[[noreturn]] void respond(int master)
{
    static const char COMMAND[] = "EA0\r";
    size_t matched = 0;
    char buffer[256];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == COMMAND[matched])
                ++matched;
            else
                matched = buffer[i] == COMMAND[0] ? 1 : 0;
            if (matched == 4) {
                matched = 0;
                if (write(master, "512\r", 4) != 4)
                    _exit(1);
            }
        }
    }
}

// The shortest exchange one would write by hand: the five bytes, then one
// read(2) after another until the CR.
bool hand_exchange(int fd)
{
    if (write(fd, "EA0\r\r", 5) != 5)
        return false;
    char line[16];
    size_t n = 0;
    for (;;) {
        char c;
        if (read(fd, &c, 1) != 1)
            continue;
        if (c == '\r')
            break;
        if (n < sizeof line)
            line[n++] = c;
    }
    return n == 3 && std::memcmp(line, "512", 3) == 0;
}

// The same with the system calls the library makes: it asks how many bytes
// are waiting before each read, which spares the terminal's read path while
// the answer is on its way.
bool hand_exchange_polling(int fd)
{
    if (write(fd, "EA0\r\r", 5) != 5)
        return false;
    char line[16];
    size_t n = 0;
    for (;;) {
        int waiting = 0;
        char c;
        if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0 || read(fd, &c, 1) != 1)
            continue;
        if (c == '\r')
            break;
        if (n < sizeof line)
            line[n++] = c;
    }
    return n == 3 && std::memcmp(line, "512", 3) == 0;
}


void time_library(const std::string& path, int count, std::vector<double>* out)
{
    ports_init();
    open_line(0, text(path.begin(), path.end()).c_str());
    for (int i = 0; i < count; ++i) {
        const double start = now_us();
        const int32_t reading = ea(0);
        const double took = now_us() - start;
        if (reading != 512) {
            std::fprintf(stderr, "ea(0) gave %d\n", static_cast<int>(reading));
            std::exit(1);
        }
        if (out != nullptr)
            out->push_back(took);
    }
    ports_end();
}

void time_hand(const std::string& path, bool (*exchange)(int), int count, std::vector<double>* out)
{
    const int fd = open_hand_port(path);
    for (int i = 0; i < count; ++i) {
        const double start = now_us();
        const bool ok = exchange(fd);
        const double took = now_us() - start;
        if (!ok) {
            std::fprintf(stderr, "hand-written exchange: wrong answer\n");
            std::exit(1);
        }
        if (out != nullptr)
            out->push_back(took);
    }
    close(fd);
}

// Runs the pyserial script; its two medians, or 0 when it could not run.
bool time_python(const std::string& path, int count, double& waiting, double& busy)
{
    const std::string command =
        "/usr/bin/python3 '" ROUNDTRIP_PY "' '" + path + "' " + std::to_string(count);
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr)
        return false;
    const bool read = std::fscanf(out, "%lf %lf", &waiting, &busy) == 2;
    return pclose(out) == 0 && read;
}

void print_row(const char* what, const std::vector<double>& us)
{
    std::printf("  %-34s median %7.2f us   p10 %7.2f   p90 %7.2f   (%zu)\n", what, median(us),
                percentile(us, 0.1), percentile(us, 0.9), us.size());
}

}  // namespace

int main(int argc, char** argv)
{
    const int iterations = argc > 1 ? std::max(ROUNDS, std::atoi(argv[1])) : 5000;
    int master = -1;
    int slave = -1;
    char name[128];
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, name, &raw, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    const pid_t board = fork();
    if (board == 0) {
        // Gone with the timing process, whichever way it ends (a failed
        // exchange exits at once): it would busy-read for ever.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1)
            _exit(1);
        respond(master);
    }
    alarm(600);  // a lost responder must not leave this spinning
    const std::string path = name;

    time_library(path, WARM_UP, nullptr);
    time_hand(path, hand_exchange, WARM_UP, nullptr);
    time_hand(path, hand_exchange_polling, WARM_UP, nullptr);
    std::vector<double> library, hand, polling;
    for (int round = 0; round < ROUNDS; ++round) {
        time_library(path, iterations / ROUNDS, &library);
        time_hand(path, hand_exchange, iterations / ROUNDS, &hand);
        time_hand(path, hand_exchange_polling, iterations / ROUNDS, &polling);
    }
    double py_waiting = 0, py_busy = 0;
    const bool python = time_python(path, std::max(1000, iterations / 5), py_waiting, py_busy);

    kill(board, SIGTERM);
    waitpid(board, nullptr, 0);

    std::printf("ea(0) round trip on %s, the board answering at once:\n", name);
    print_row("ea(0) (pilote)", library);
    print_row("hand-written C loop", hand);
    print_row("hand-written, FIONREAD then read", polling);
    if (python) {
        std::printf("  %-34s median %7.2f us\n", "python3-serial, read_until", py_waiting);
        std::printf("  %-34s median %7.2f us\n", "python3-serial, read(1) loop", py_busy);
    } else {
        std::printf("  python3-serial: could not run /usr/bin/python3 with the serial module\n");
    }
    const double base = median(hand);
    std::printf("ratios to the hand-written loop: ea(0) %.3f, FIONREAD loop %.3f", median(library) / base,
                median(polling) / base);
    if (python)
        std::printf(", python read_until %.2f, python read(1) %.2f", py_waiting / base, py_busy / base);
    std::printf("\n");
    return 0;
}
