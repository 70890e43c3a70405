#include "flash.h"

#include "device_scan.h"
#include "facts/library_facts.h"
#include "language.h"
#include "say.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

#ifndef PILOTE_FIRMWARE_HEX
#define PILOTE_FIRMWARE_HEX "/usr/share/pilote/firmware/pilote_board.hex"
#endif

namespace {

// Where the packaged HEX file is, from where this program is: an install's
// share/ above its lib/<multiarch>/pilote/, or the build tree's firmware/.
constexpr const char* HEX_BESIDE[] = {"../../firmware/pilote_board.hex", "../../../share/pilote/firmware/pilote_board.hex"};

// A flash and its verify take seconds; a board that never answers costs
// avrdude's ten tries to get in sync.  Past this, avrdude is stuck.
constexpr int AVRDUDE_LIMIT_MS = 120000;
// Each of avrdude's tries to get in sync restarts the board through DTR and
// waits 5 s for an answer: two are enough for a board that missed the first,
// and a board at the other rate is tried after 10 s rather than 50.
constexpr const char* SYNC_TRIES = "attempts=2";
// The board restarts when the line opens, and its boot loader has the line
// for up to 1.4 s: waited for as the library does, BOARD_START_MS.
// The firmware answers "EA0" within a millisecond; a few tries, in case the
// boot loader was slow to let go.
constexpr int ANSWER_MS = 1000;
constexpr int ANSWER_TRIES = 3;

// The boot loaders tried, in order: each listens at its own rate.
struct boot_loader {
    const char* rate;
    const char* name;
};
constexpr boot_loader BOOT_LOADERS[] = {
    {"115200", N_("optiboot, as on an Uno")},
    {"57600", N_("the older ATmegaBOOT, as on a Duemilanove or an older Nano")},
};

enum class outcome { flashed, no_answer, busy, permission, no_device, verify_failed, other };

// What avrdude's output means, first match first: a verify that failed
// after a write, then what stopped it from starting.
struct output_sign {
    const char* text;
    outcome what;
};
constexpr output_sign SIGNS[] = {
    {"verification error", outcome::verify_failed},
    {"verification mismatch", outcome::verify_failed},
    {"mismatch at", outcome::verify_failed},
    {"Device or resource busy", outcome::busy},
    {"Permission denied", outcome::permission},
    {"No such file or directory", outcome::no_device},
    {"not in sync", outcome::no_answer},
    {"not responding", outcome::no_answer},
};

struct run_result {
    bool started;
    bool timed_out;
    int status;
    std::string output;
};


long ms_since(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

bool is_file(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string firmware_hex()
{
    const std::string folder = program_folder();
    if (!folder.empty())
        for (const char* place : HEX_BESIDE)
            if (char found[PATH_MAX]; realpath((folder + place).c_str(), found) && is_file(found))
                return found;
    return PILOTE_FIRMWARE_HEX;
}

// avrdude with `arguments`, its standard output and error together, killed
// past the time limit.  No shell: the device's name is the user's.
run_result run_avrdude(const std::vector<std::string>& arguments)
{
    run_result result{false, false, -1, ""};
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (failed != 0) {
        close(out[0]);
        return result;
    }
    result.started = true;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const long left = AVRDUDE_LIMIT_MS - ms_since(start);
        if (left <= 0) {
            result.timed_out = true;
            kill(child, SIGKILL);
            break;
        }
        pollfd in{out[0], POLLIN, 0};
        if (poll(&in, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        char buffer[1024];
        const ssize_t count = in.revents ? read(out[0], buffer, sizeof buffer) : 0;
        if (in.revents && count <= 0)
            break;
        if (count > 0)
            result.output.append(buffer, static_cast<size_t>(count));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

outcome judge(const run_result& run)
{
    if (run.status == 0 && !run.timed_out)
        return outcome::flashed;
    for (const output_sign& sign : SIGNS)
        if (run.output.find(sign.text) != std::string::npos)
            return sign.what;
    return outcome::other;
}

// The last lines avrdude printed, indented, for what went wrong.
void show_output_end(const std::string& output)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            lines.push_back(line);
        start = end + 1;
    }
    constexpr size_t SHOWN = 6;
    for (size_t i = lines.size() > SHOWN ? lines.size() - SHOWN : 0; i < lines.size(); ++i)
        say(4, "%s", lines[i].c_str());
}

std::string group_of(const struct stat& st)
{
    const group* g = getgrgid(st.st_gid);
    return g ? g->gr_name : std::to_string(st.st_gid);
}

// Before avrdude: a device that is missing or that this user may not open.
// It is not opened here: that would restart the board once more.
bool device_usable(const std::string& device)
{
    struct stat st{};
    if (stat(device.c_str(), &st) != 0) {
        say(0, _("%s does not exist: is the board plugged in? (ls /dev/ttyACM* /dev/ttyUSB*)"), device.c_str());
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        say(0, _("%s is not a serial device."), device.c_str());
        return false;
    }
    if (access(device.c_str(), R_OK | W_OK) != 0) {
        say(0, _("Permission denied on %s (group %s)."), device.c_str(), group_of(st).c_str());
        say(2, _("%s, then log out and in"), ("sudo adduser \"$USER\" " + group_of(st)).c_str());
        return false;
    }
    return true;
}

std::string default_device()
{
    for (const candidate& c : scan_candidates())
        if (c.state == device_state::opens)
            return c.path;
    return "";
}

// Opens the line as the library does, waits for the board's restart and
// asks for "EA0"; its reading, or -1 when none came.
int ask_ea0(const std::string& device)
{
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios line{};
    tcgetattr(fd, &line);
    cfmakeraw(&line);
    cfsetispeed(&line, B115200);
    cfsetospeed(&line, B115200);
    line.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &line);
    usleep(BOARD_START_MS * 1000);
    int reading = -1;
    for (int attempt = 0; attempt < ANSWER_TRIES && reading < 0; ++attempt) {
        tcflush(fd, TCIFLUSH);
        if (write(fd, "EA0\r\r", 5) != 5)
            break;
        std::string answer;
        const auto start = std::chrono::steady_clock::now();
        while (answer.find('\r') == std::string::npos && ms_since(start) < ANSWER_MS) {
            pollfd in{fd, POLLIN, 0};
            char buffer[64];
            if (poll(&in, 1, static_cast<int>(ANSWER_MS - ms_since(start))) > 0) {
                const ssize_t count = read(fd, buffer, sizeof buffer);
                if (count > 0)
                    answer.append(buffer, static_cast<size_t>(count));
            }
        }
        char* end = nullptr;
        const long value = std::strtol(answer.c_str(), &end, 10);
        if (end != answer.c_str() && *end == '\r' && value >= 0 && value <= 1023)
            reading = static_cast<int>(value);
    }
    close(fd);
    return reading;
}

}  // namespace

int flash_board(const std::string& given)
{
    const std::string device = given.empty() ? default_device() : given;
    if (device.empty()) {
        say(0, _("No serial device opens (/dev/ttyUSB0-20, /dev/ttyACM0-20): plug the board in, or name its device:"));
        say(2, "pilote-diag --flash /dev/ttyACM0");
        return 1;
    }
    const std::string hex = firmware_hex();
    if (!is_file(hex)) {
        say(0, _("The firmware %s is missing: reinstall the pilote package."), hex.c_str());
        return 1;
    }
    if (!device_usable(device))
        return 1;
    say(0, _("Flashing %s onto the board on %s with avrdude."), hex.c_str(), device.c_str());

    outcome result = outcome::no_answer;
    run_result run{};
    for (const boot_loader& loader : BOOT_LOADERS) {
        say(2, _("At %s bit/s (%s):"), loader.rate, _(loader.name));
        const auto start = std::chrono::steady_clock::now();
        run = run_avrdude({"avrdude", "-c", "arduino", "-x", SYNC_TRIES, "-p", "atmega328p", "-P", device, "-b",
                           loader.rate, "-U", "flash:w:" + hex + ":i"});
        if (!run.started) {
            say(0, _("avrdude is not installed: sudo apt install avrdude"));
            return 1;
        }
        result = judge(run);
        if (run.timed_out) {
            say(4, _("avrdude was still running after %d s and was stopped."), AVRDUDE_LIMIT_MS / 1000);
            show_output_end(run.output);
            return 1;
        }
        if (result == outcome::flashed) {
            say(4, _("written and verified in %.1f s"), static_cast<double>(ms_since(start)) / 1000.0);
            break;
        }
        if (result != outcome::no_answer)
            break;
        say(4, _("no boot loader answered"));
    }

    switch (result) {
    case outcome::flashed:
        break;
    case outcome::no_answer:
        say(0, _("No boot loader answered on %s at either rate."), device.c_str());
        say(2, "- %s", _("not the board's device, or the board is not an Uno, Nano or Duemilanove"));
        say(2, "- %s", _("the board has no boot loader: it must be flashed with a programmer (ISP)"));
        say(2, "- %s", _("press the board's reset button just as avrdude starts, and try again"));
        return 1;
    case outcome::busy:
        say(0, _("%s is busy, held by another program (the Arduino IDE's serial monitor, a measurement program): close it."),
            device.c_str());
        return 1;
    case outcome::permission:
        say(0, _("Permission denied on %s: the dialout group."), device.c_str());
        return 1;
    case outcome::no_device:
        say(0, _("%s went away: is the board still plugged in?"), device.c_str());
        return 1;
    case outcome::verify_failed:
        say(0, _("The firmware was written but does not read back the same: flash again; if it fails again, the board's flash is worn or its boot loader damaged."));
        show_output_end(run.output);
        return 1;
    case outcome::other:
        say(0, _("avrdude failed:"));
        show_output_end(run.output);
        return 1;
    }

    say(0, _("Checking that the board answers \"EA0\"..."));
    const int reading = ask_ea0(device);
    if (reading < 0) {
        say(0, _("The board does not answer \"EA0\": the flash went through, but the firmware is silent."));
        return 1;
    }
    say(0, _("The board answers: \"EA0\" reads %d. It is ready for the library."), reading);
    return 0;
}
