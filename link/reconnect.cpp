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

std::optional<int32_t> last_look;
std::optional<int32_t> reopened_at;
board_back_hook back_hook = nullptr;

// Whether less than ms have passed since reading t0. A negative difference
// (the time of day set back) counts as long past.
bool within(int32_t t0, int32_t ms)
{
    const int32_t since = elapsed_ms(t0);
    return since >= 0 && since < ms;
}

}  // namespace

void board_line_init(board_back_hook on_back)
{
    last_look.reset();
    reopened_at.reset();
    back_hook = on_back;
}

board_line check_board_line()
{
    if (reopened_at) {
        if (port_lost(BOARD_PORT)) {
            reopened_at.reset();  // gone again while it started
        } else if (within(*reopened_at, BOARD_START_MS)) {
            return board_line::starting;
        } else {
            reopened_at.reset();
            if (back_hook != nullptr)
                back_hook();
            return port_lost(BOARD_PORT) ? board_line::away : board_line::usable;
        }
    }
    if (!port_lost(BOARD_PORT))
        return board_line::usable;
    if (last_look && within(*last_look, LOOK_AGAIN_MS))
        return board_line::away;
    last_look = clock_ms();
    if (!port_reopen(BOARD_PORT))
        return board_line::away;
    reopened_at = clock_ms();
    return board_line::starting;
}

bool board_reopened() { return reopened_at.has_value(); }
