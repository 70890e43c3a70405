// A board pulled out of its USB socket: the line's reads, writes and byte
// counts then fail (EIO). Every call must still come back within its limit
// with the value a silent board gives.
#include "fault_fixture.h"

#include "exports/channels.h"

#include <ctime>

namespace {

using unplugged_test = fault_test;

struct call_case {
    const char* what;
    std::function<double()> call;
    double result;
    double min_ms;
    double max_ms;
};

// What a board that has gone gives, and how long each call may take.
const std::vector<call_case>& silent_board_calls()
{
    static const std::vector<call_case> cases = {
        {"ea(0)", [] { return double(ea(0)); }, 0, LINE_LIMIT_MIN_MS, LINE_LIMIT_MAX_MS},
        {"ead(0)", [] { return ead(0); }, 0.0, LINE_LIMIT_MIN_MS, LINE_LIMIT_MAX_MS},
        {"ead(12)", [] { return ead(12); }, 0.0, LINE_LIMIT_MIN_MS, LINE_LIMIT_MAX_MS},
        {"ead(6), a letter", [] { return ead(6); }, 2.5, 0, AT_ONCE_MS},
        {"eb(0)", [] { return double(eb(0)); }, 0, 0, LINE_LIMIT_MAX_MS},
        {"sa(0, 128)", [] { return double(sa(0, 128)); }, 64, 0, AT_ONCE_MS},
        {"sad(1, 255.0)", [] { return sad(1, 255.0); }, 63.5, 0, AT_ONCE_MS},
        {"sb(2, 1)", [] { return double(sb(2, 1)); }, 1, 0, AT_ONCE_MS},
        {"rsb(2) after sb(2, 1)", [] { return double(rsb(2)); }, 1, 0, AT_ONCE_MS},
    };
    return cases;
}

// The processor time of the calling thread, in ms.
double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// A wait with the board away sleeps: a loop of readings must not keep a
// processor busy all the time the board is unplugged. Polling would take
// all of the wait; sleeping takes a few hundredths of it, a few tenths under
// the sanitizers.
constexpr double AWAY_WAIT_CPU_SHARE = 0.25;

void expect_silent_board()
{
    for (const call_case& c : silent_board_calls()) {
        const double cpu0 = thread_cpu_ms();
        const auto t0 = std::chrono::steady_clock::now();
        const double r = c.call();
        const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - t0;
        const double cpu_ms = thread_cpu_ms() - cpu0;
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_GE(ms.count(), c.min_ms) << c.what;
        EXPECT_LT(ms.count(), c.max_ms) << c.what;
        if (c.min_ms > 0) {
            EXPECT_LT(cpu_ms, AWAY_WAIT_CPU_SHARE * ms.count()) << c.what << ": " << cpu_ms << " ms of processor time";
        }
    }
}

TEST_F(unplugged_test, before_any_exchange_every_call_gives_the_silent_values)
{
    board.unplug();
    expect_silent_board();
}

TEST_F(unplugged_test, after_a_good_exchange_the_next_calls_give_the_silent_values)
{
    board.once("EA0\r", "512\r");
    EXPECT_EQ(ea(0), 512);
    board.unplug();
    expect_silent_board();
}

TEST_F(unplugged_test, in_the_middle_of_an_answer_line_keeps_what_came)
{
    // "51" arrives, then the cable goes before the CR: the line is returned
    // as far as it came once the limit has passed.
    board.once("EA0\r", "51");
    std::thread pull([this] {
        board.received(5, 2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        board.unplug();
    });
    const auto [value, ms] = timed([] { return ea(0); });
    pull.join();
    EXPECT_EQ(value, 51);
    EXPECT_GE(ms, LINE_LIMIT_MIN_MS);
    EXPECT_LT(ms, LINE_LIMIT_MAX_MS);
    expect_silent_board();
}

TEST_F(unplugged_test, while_eb_waits_for_its_byte)
{
    std::thread pull([this] {
        board.received(4, 2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        board.unplug();
    });
    const auto [value, ms] = timed([] { return eb(0); });
    pull.join();
    EXPECT_EQ(value, 0);
    EXPECT_LT(ms, LINE_LIMIT_MAX_MS);
}

}  // namespace
