/*
 * Runs the simulator as a child process and talks to it over two separate channels. Command lines
 * go down one pipe and reply lines come back on another, gathered in a buffer until a whole line
 * is there. The board's serial bytes travel through a non-blocking terminal descriptor instead.
 * Construction goes in a fixed order: fork, read the terminal path as the first reply, then open
 * that path. Waits are measured from one start time, so a call made of several reads keeps one
 * overall limit.
 */
#include "sim_board.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// The simulator prints its terminal's path once the firmware listens; on
// this machine that is a matter of milliseconds.
constexpr int START_LIMIT_MS = 10000;

// Milliseconds left before a deadline set by start_ms + wait_ms.
int remaining_ms(double start_us, int wait_ms)
{
    double left = wait_ms - (now_us() - start_us) / 1000.0;
    // Adds one after truncating, so 0.3 ms left gives 1 and 0 is returned only once the deadline
    // has passed. Returning 0 early would make the callers give up too soon.
    return left > 0 ? int(left) + 1 : 0;
}

bool readable(int fd, int wait_ms)
{
    pollfd in{fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&in, 1, wait_ms);
    while (ready < 0 && errno == EINTR);
    // A hang-up without data sets POLLHUP but not POLLIN, so an ended simulator counts as not
    // readable and callers stop at once.
    return ready > 0 && (in.revents & POLLIN) != 0;
}

bool configure_raw(int fd)
{
    termios line{};
    if (tcgetattr(fd, &line) != 0)
        return false;
    // Raw mode turns off echo and CR/LF translation; the firmware's answers end in a bare CR and
    // may be any byte value.
    cfmakeraw(&line);
    cfsetispeed(&line, B115200);
    cfsetospeed(&line, B115200);
    line.c_cflag |= CLOCAL | CREAD;
    return tcsetattr(fd, TCSANOW, &line) == 0;
}

std::string environment_or(const char *name, const char *built)
{
    const char *value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value && *value ? value : built;
}

}  // namespace

std::string sim_path()
{
    return environment_or("BOARD_SIM", BOARD_SIM_BUILT);
}

std::string firmware_path()
{
    return environment_or("BOARD_FIRMWARE", BOARD_FIRMWARE_BUILT);
}

sim_board::sim_board(const std::string &sim, const std::string &firmware, const std::string &bridge,
                     const std::string &bootloader, const std::string &link)
{
    // Holds pointers into the caller's strings, not copies; they only need to last until execv.
    // The list must end in nullptr.
    std::vector<const char *> arguments{sim.c_str(), "--bootloader", bootloader.c_str()};
    if (!bridge.empty())
        arguments.insert(arguments.end(), {"--bridge", bridge.c_str()});
    if (!link.empty())
        arguments.insert(arguments.end(), {"--link", link.c_str()});
    arguments.insert(arguments.end(), {firmware.empty() ? "--blank" : firmware.c_str(), nullptr});
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) {
        problem_ = "pipe failed";
        return;
    }
    child_ = fork();
    if (child_ == 0) {
        dup2(to_child[0], STDIN_FILENO);
        dup2(from_child[1], STDOUT_FILENO);
        // The child must not keep the write end of its own input, or it would never see end of
        // file when the parent closes to_sim_.
        close(to_child[0]), close(to_child[1]), close(from_child[0]), close(from_child[1]);
        execv(sim.c_str(), const_cast<char *const *>(arguments.data()));
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or flush twice.
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    to_sim_ = to_child[1];
    from_sim_ = from_child[0];
    // Keeps a simulator started later from inheriting this pipe end and holding it open.
    fcntl(to_sim_, F_SETFD, FD_CLOEXEC);
    fcntl(from_sim_, F_SETFD, FD_CLOEXEC);
    if (child_ < 0) {
        problem_ = "fork failed";
        return;
    }
    if (!read_reply(&path_, START_LIMIT_MS) || path_.empty()) {
        problem_ = "no terminal path from " + sim;
        return;
    }
    if (path_.rfind("error ", 0) == 0) {
        // Moves the error line into problem_ and leaves path_ empty.
        problem_.swap(path_);
        return;
    }
    if (!reopen(true, !firmware.empty()))
        problem_ = "cannot open " + path_ + ", or the firmware did not start after its reset";
}

bool sim_board::reopen(bool configure, bool wait_for_it)
{
    // Closing comes first because the board resets only when the line goes from closed to open.
    if (serial_ >= 0)
        close(serial_);
    serial_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return serial_ >= 0 && (!configure || configure_raw(serial_)) && (!wait_for_it || wait_for_firmware());
}

std::optional<double> sim_board::wait_for_firmware()
{
    // The simulator gives up after 5 s of its own time.
    std::string reply = command("ready", START_LIMIT_MS * 3);
    if (reply.rfind("ready ", 0) != 0)
        return std::nullopt;
    // Skips the six characters of "ready ".
    return std::atof(reply.c_str() + 6);
}

sim_board::~sim_board()
{
    if (serial_ >= 0)
        close(serial_);
    // After an earlier successful end_input() or signal(), child_ is -1 and nothing is left to
    // stop; kill(-1) would reach far more than the simulator.
    if (child_ > 0 && !end_input(2000)) {
        kill(child_, SIGKILL);
        reap(2000);
    }
    if (from_sim_ >= 0)
        close(from_sim_);
}

bool sim_board::read_reply(std::string *line, int wait_ms)
{
    double start = now_us();
    for (;;) {
        // One read may bring several lines. What follows the first newline stays in replies_ for
        // the next call.
        size_t end = replies_.find('\n');
        if (end != std::string::npos) {
            *line = replies_.substr(0, end);
            replies_.erase(0, end + 1);
            return true;
        }
        if (!readable(from_sim_, remaining_ms(start, wait_ms)))
            return false;
        char buffer[256];
        ssize_t count = read(from_sim_, buffer, sizeof buffer);
        if (count <= 0)
            return false;
        replies_.append(buffer, size_t(count));
    }
}

std::string sim_board::command(const std::string &line, int wait_ms)
{
    std::string text = line + "\n";
    if (write(to_sim_, text.data(), text.size()) != ssize_t(text.size()))
        return "";
    // Replies are matched to commands by order alone.
    return next_reply(wait_ms);
}

std::string sim_board::next_reply(int wait_ms)
{
    std::string reply;
    return read_reply(&reply, wait_ms) ? reply : "";
}

void sim_board::send(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = write(serial_, bytes.data() + done, bytes.size() - done);
        if (count > 0)
            done += size_t(count);
        else if (count < 0 && errno == EAGAIN) {
            // The terminal's buffer is full: wait for room, then try the remaining bytes again.
            pollfd out{serial_, POLLOUT, 0};
            poll(&out, 1, 100);
        } else if (count < 0 && errno != EINTR)
            return;
    }
}

std::string sim_board::read_bytes(size_t count, int wait_ms)
{
    std::string bytes;
    double start = now_us();
    while (bytes.size() < count && readable(serial_, remaining_ms(start, wait_ms))) {
        char buffer[512];
        size_t want = std::min(sizeof buffer, count - bytes.size());
        ssize_t got = read(serial_, buffer, want);
        if (got > 0)
            bytes.append(buffer, size_t(got));
    }
    return bytes;
}

std::string sim_board::collect(int wait_ms)
{
    // A count that is never reached, so only the time limit ends the read.
    return read_bytes(size_t(-1), wait_ms);
}

std::string sim_board::read_line(int wait_ms)
{
    std::string bytes;
    double start = now_us();
    while (bytes.empty() || bytes.back() != '\r') {
        // Byte by byte, so whatever follows the CR stays unread for the next call.
        std::string byte = read_bytes(1, remaining_ms(start, wait_ms));
        if (byte.empty())
            break;
        bytes += byte;
    }
    return bytes;
}

void sim_board::drain(int quiet_ms)
{
    // Any byte received starts another full quiet_ms; only an empty pass ends the loop.
    while (!read_bytes(size_t(-1), quiet_ms).empty()) {
    }
}

std::optional<int> sim_board::reap(int wait_ms)
{
    double start = now_us();
    do {
        int status = 0;
        if (waitpid(child_, &status, WNOHANG) == child_) {
            child_ = -1;
            // Death by a signal is reported as 128 plus its number, as a shell does: SIGKILL gives
            // 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(1000);
    } while (remaining_ms(start, wait_ms) > 0);
    return std::nullopt;
}

std::optional<int> sim_board::end_input(int wait_ms)
{
    if (to_sim_ >= 0) {
        close(to_sim_);
        to_sim_ = -1;
    }
    return reap(wait_ms);
}

std::optional<int> sim_board::signal(int number, int wait_ms)
{
    kill(child_, number);
    return reap(wait_ms);
}
