// The simulated board as a test sees it: board_sim started as a child
// process, its command pipe, and its pseudo-terminal opened raw at 115200 the
// way the library opens the real board's device.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

class sim_board {
public:
    // Starts `sim` on `firmware` (empty: a blank board), behind the
    // USB-serial bridge model `bridge` when one is named, with the boot loader
    // `bootloader`, and opens its terminal, which resets the board, then waits
    // for the firmware to listen; ok() tells whether all that worked, and why
    // not otherwise (the simulator's own error line when it printed one
    // instead of the path).  Without a boot loader (the default) the firmware
    // is back within milliseconds of an open, and a test of the firmware
    // does not spend an Uno's boot loader wait on each.  A non-empty `link`
    // is the simulator's stable name for its terminal (--link), which path()
    // is then and reopen() opens.
    sim_board(const std::string &sim, const std::string &firmware, const std::string &bridge = "",
              const std::string &bootloader = "none", const std::string &link = "");
    ~sim_board();
    sim_board(const sim_board &) = delete;
    sim_board &operator=(const sim_board &) = delete;

    bool ok() const { return problem_.empty(); }
    const std::string &problem() const { return problem_; }
    const std::string &path() const { return path_; }

    // One command to the simulator and its one-line reply (empty when none
    // came within the time limit).
    std::string command(const std::string &line, int wait_ms = 5000);
    // The next reply line, for commands written several to a line.
    std::string next_reply(int wait_ms = 5000);

    // Writes bytes to the board's serial line.
    void send(const std::string &bytes);

    // Everything the board sends within wait_ms.
    std::string collect(int wait_ms);
    // Reads until a CR (kept) or wait_ms; the bytes as far as they came.
    std::string read_line(int wait_ms);
    // Reads up to count bytes, waiting at most wait_ms for the lot.
    std::string read_bytes(size_t count, int wait_ms);
    // Throws away what the board has sent and waits until it has been quiet
    // for quiet_ms.
    void drain(int quiet_ms);

    // Closes the command pipe; the simulator's exit status once it has ended,
    // nullopt if it was still running after wait_ms.
    std::optional<int> end_input(int wait_ms);
    // Sends a signal; the exit status as for end_input().
    std::optional<int> signal(int number, int wait_ms);

    // Closes the serial line and opens it again, configured raw or left as
    // it is, and (unless told not to) waits for the firmware to listen after
    // the reset that the open caused.
    bool reopen(bool configure, bool wait_for_firmware = true);
    // The simulated milliseconds from the latest reset to the firmware
    // listening, once it does; nullopt if it did not within the simulator's
    // limit.
    std::optional<double> wait_for_firmware();
    int serial_fd() const { return serial_; }
    pid_t pid() const { return child_; }

private:
    std::optional<int> reap(int wait_ms);
    bool read_reply(std::string *line, int wait_ms);

    pid_t child_ = -1;
    int to_sim_ = -1;
    int from_sim_ = -1;
    int serial_ = -1;
    std::string replies_;
    std::string path_;
    std::string problem_;
};

// The simulator and firmware of this build, or those named by BOARD_SIM and
// BOARD_FIRMWARE in the environment.
std::string sim_path();
std::string firmware_path();

// Microseconds of a steady clock, for latency figures.
inline double now_us()
{
    using namespace std::chrono;
    return double(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) /
           1000.0;
}
