// Looking for the board again after its line was lost, from the calls the
// host makes.
#include "link/reconnect.h"

#include "link/board.h"
#include "link/port.h"

#include <optional>

namespace {

// A look opens a directory entry or two and may open the device: cheap, but
// a host reading in a tight loop would otherwise look thousands of times a
// second.
constexpr int32_t LOOK_AGAIN_MS = 250;

struct line_watch {
    std::optional<int32_t> last_look;
    std::optional<int32_t> reopened_at;
    board_back_hook back_hook = nullptr;
};

// One watch for each numbered port (port 0 for the measurement libraries,
// one a board in libpilote); a designator that is no port number has the
// last, which never sees a loss.
constexpr int32_t WATCHED_PORTS = 256;
line_watch watches[WATCHED_PORTS + 1];

line_watch& watch_of(int32_t port)
{
    return watches[port >= 0 && port < WATCHED_PORTS ? port : WATCHED_PORTS];
}

// Whether less than ms have passed since reading t0. A negative difference
// (the time of day set back) counts as long past.
bool within(int32_t t0, int32_t ms)
{
    const int32_t since = elapsed_ms(t0);
    return since >= 0 && since < ms;
}

}  // namespace

void board_line_init(board_back_hook on_back, int32_t port)
{
    watch_of(port) = line_watch{};
    watch_of(port).back_hook = on_back;
}

board_line check_board_line(int32_t port)
{
    line_watch& w = watch_of(port);
    if (w.reopened_at) {
        if (port_lost(port)) {
            w.reopened_at.reset();  // gone again while it started
        } else if (within(*w.reopened_at, BOARD_START_MS)) {
            return board_line::starting;
        } else {
            w.reopened_at.reset();
            if (w.back_hook != nullptr)
                w.back_hook(port);
            return port_lost(port) ? board_line::away : board_line::usable;
        }
    }
    if (!port_lost(port))
        return board_line::usable;
    if (w.last_look && within(*w.last_look, LOOK_AGAIN_MS))
        return board_line::away;
    w.last_look = clock_ms();
    if (!port_reopen(port))
        return board_line::away;
    w.reopened_at = clock_ms();
    return board_line::starting;
}

bool board_reopened(int32_t port) { return watch_of(port).reopened_at.has_value(); }
