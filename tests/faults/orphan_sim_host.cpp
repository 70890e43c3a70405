// The real firmware on the simulated board, left recording by a program
// that died: it streams on until its lease ends. A measurement program
// loaded meanwhile must read right: the lease ends the recording within the
// load's 2000 ms pause, and nothing the board sent is taken as an answer.
//
//   orphan_sim_host LIBRARY     (run by run_with_board.py, which answers the dialogs)
//
// The host holds the simulated board's line open from the start, as the
// dead program's line stayed up (its close left DTR up): the board does not
// restart when the library opens it. It starts a continuous recording, keeps
// its lease for ORPHAN_KEPT_MS, then stops keeping it, as the program died,
// and loads the library. Status: 0 right, 1 a wrong reading, 3 a part
// missing.
#include "host_support.h"
#include "sim_board.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr int ORPHAN_KEPT_MS = 1000;
constexpr int MILLIVOLTS[] = {400, 1100, 1800, 2500, 3200, 3900};

int count_of(int millivolts) { return millivolts * 1024 / 5000; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: orphan_sim_host LIBRARY\n");
        return 2;
    }
    sim_board board(sim_path(), firmware_path());
    if (!board.ok()) {
        std::printf("no simulated board: %s\n", board.problem().c_str());
        return 3;
    }
    for (int c = 0; c < 6; ++c)
        board.command("analog " + std::to_string(c) + " " + std::to_string(MILLIVOLTS[c]));
    board.send("RC63,2000,0\r");  // six channels, 8000 conversions a second, until stopped
    if (board.read_line(1000).rfind("R+", 0) != 0) {
        std::printf("the firmware did not start its recording\n");
        return 3;
    }
    for (int kept = 0; kept < ORPHAN_KEPT_MS; kept += 250) {
        usleep(250000);
        board.send("RK\r");
    }
    std::printf("device %s\n", board.path().c_str());
    std::fflush(stdout);

    void* library = load_library(argv[1], true);
    double letters[6];
    int32_t lines[6];
    for (int c = 0; c < 6; ++c) {
        lines[c] = count_of(MILLIVOLTS[c]);
        letters[c] = (lines[c] / 4) * 5.0 / 256.0;
    }
    const int wrong = library != nullptr ? wrong_readings(library, letters, lines) : -1;
    if (wrong < 0)
        return 3;
    std::printf("%s\n", wrong == 0 ? "right" : "wrong");
    return wrong == 0 ? 0 : 1;
}
