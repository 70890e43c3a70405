// How fast the simulated board answers, measured at the pseudo-terminal in
// wall-clock time and inside the simulator in simulated time.  The library
// waits just over 1 ms for a letter's byte and just over 1000 ms for a line;
// the figures are printed, and the checks leave room for a loaded machine.
#include "board_fixture.h"

#include <algorithm>
#include <cstdio>
#include <poll.h>
#include <vector>

namespace {

using latency_test = board_test;

constexpr int ROUNDS = 40;

struct figures {
    std::vector<double> us;
    void add(double value) { us.push_back(value); }
    double median()
    {
        std::sort(us.begin(), us.end());
        return us[us.size() / 2];
    }
    double max() const { return *std::max_element(us.begin(), us.end()); }
    double min() const { return *std::min_element(us.begin(), us.end()); }
};

void print(const char *what, const char *clock, figures &f)
{
    std::printf("  %-24s %-9s min %8.1f us  median %8.1f us  max %8.1f us\n", what, clock,
                f.min(), f.median(), f.max());
}

// Simulated microseconds from the end of the command's last byte to the
// answer's first byte, as the simulator's "latency" command reports them.
double simulated_us(sim_board &board)
{
    std::string reply = board.command("latency");
    return std::atof(reply.substr(reply.rfind(' ')).c_str());
}

TEST_F(latency_test, answers_reach_the_terminal_well_inside_the_library_limits)
{
    set("analog 0 2500");
    set("analog 1 1000");
    set("wait 5");

    struct exchange {
        const char *what;
        std::string command;      // as the library sends it
        size_t answer_bytes;
        double wall_median_limit_us;
        double simulated_median_limit_us;
    };
    // A letter answered from a conversion of its own would take over 100 us
    // of simulated time; from the kept readings it takes some 20. On the wall
    // clock a letter takes some 0.2 ms here, and up to 2 ms on a virtual
    // machine of 2 processors whose host is busy (the terminal's wake-ups
    // wait): a fifth of the library's 25 ms is the limit.
    const exchange exchanges[] = {
        {"EA0 CR CR (line)", "EA0\r\r", 4, 100000, 10000},
        {"J (letter)", "J", 1, 5000, 80},
        {"EB2 CR (binary input)", "EB2\r", 1, 100000, 10000},
    };
    std::printf("answer latency, from the last byte written to the first byte back:\n");
    for (const exchange &e : exchanges) {
        SCOPED_TRACE(e.what);
        figures wall, simulated;
        for (int round = 0; round < ROUNDS; ++round) {
            board.send(e.command);
            double sent = now_us();
            pollfd in{board.serial_fd(), POLLIN, 0};
            ASSERT_EQ(poll(&in, 1, ANSWER_MS), 1);
            wall.add(now_us() - sent);
            ASSERT_EQ(board.read_bytes(e.answer_bytes, ANSWER_MS).size(), e.answer_bytes);
            simulated.add(simulated_us(board));
        }
        print(e.what, "wall", wall);
        print(e.what, "simulated", simulated);
        EXPECT_LT(wall.median(), e.wall_median_limit_us);
        EXPECT_LT(simulated.median(), e.simulated_median_limit_us);
    }
}

TEST_F(latency_test, boot_to_first_answer)
{
    double start = now_us();
    sim_board fresh(sim_path(), firmware_path());
    ASSERT_TRUE(fresh.ok()) << fresh.problem();
    double path_read = now_us();
    fresh.send("I");
    EXPECT_EQ(fresh.read_bytes(1, ANSWER_MS).size(), 1u);
    double answered = now_us();
    std::string time = fresh.command("time");
    std::printf("boot: terminal path after %.1f ms, first letter answered after %.1f ms (wall);"
                " simulated clock then at %s ms\n",
                (path_read - start) / 1000, (answered - start) / 1000,
                time.substr(time.rfind(' ') + 1).c_str());
    // The library pauses 2000 ms after opening the device before its first
    // command.
    EXPECT_LT(answered - start, 2000000.0);
}

}  // namespace
