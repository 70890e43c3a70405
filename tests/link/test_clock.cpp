// The millisecond clock, its wrap, and the sleep.
#include "link_support.h"

#include <signal.h>
#include <sys/time.h>

#include <climits>
#include <cstdio>

namespace {

// Each popen starts a new process, so three runs give three first readings rather than one first
// and two later ones. The first value starts at -1, so output that holds no number also fails the
// lower bound.
TEST(clock, the_first_reading_of_a_process_is_below_1000)
{
    for (int run = 0; run < 3; ++run) {
        FILE* out = popen(FIRST_CLOCK_READING, "r");
        ASSERT_NE(out, nullptr);
        long first = -1;
        EXPECT_EQ(std::fscanf(out, "%ld", &first), 1);
        EXPECT_EQ(pclose(out), 0);
        EXPECT_GE(first, 0);
        EXPECT_LT(first, 1000);
    }
}

// Microseconds are cut down to whole milliseconds, never rounded, and the sum is kept modulo 2^32
// as a signed value. For example 2147483 s and 647999 us give 2147483647, the largest positive
// reading, and 1 us more turns it into INT32_MIN.
TEST(clock, readings_wrap_in_32_bits)
{
    const struct { int64_t seconds; int32_t microseconds; int32_t ms; } cases[] = {
        {0, 0, 0},
        {0, 999999, 999},
        {1, 0, 1000},
        {1, 1999, 1001},
        {2147483, 647999, INT32_MAX},
        {2147483, 648000, INT32_MIN},  // 2^31 ms after the start
        {2147484, 0, INT32_MIN + 352},
        {4294967, 295999, -1},
        {4294967, 296000, 0},  // 2^32 ms: a full turn
        {-1, 0, -1000},        // the time of day set back
    };
    for (const auto& c : cases)
        EXPECT_EQ(clock_reading(c.seconds, c.microseconds), c.ms) << c.seconds << " s " << c.microseconds << " us";
}

// A difference is itself taken modulo 2^32, so from INT32_MAX - 499 to INT32_MIN + 500 is 499 + 1
// + 500 = 1000 ms. A later time that lies before the earlier one stays negative, as in the last
// row.
TEST(clock, differences_stay_right_across_the_wrap)
{
    const struct { int32_t t0; int32_t t1; int32_t ms; } cases[] = {
        {0, 1001, 1001},
        {INT32_MAX, INT32_MIN, 1},
        {INT32_MAX - 499, INT32_MIN + 500, 1000},
        {-1, 0, 1},
        {clock_reading(2147483, 647000), clock_reading(2147483, 649000), 2},
        {clock_reading(4294967, 295000), clock_reading(4294967, 297000), 2},
        {5, 0, -5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ms_between(c.t0, c.t1), c.ms) << c.t0 << " to " << c.t1;

    // elapsed_ms agrees with the clock for a reading taken long ago.
    for (int64_t back : {0LL, 1000LL, 2147482000LL}) {
        // The subtraction is unsigned because signed overflow is undefined. The largest step back,
        // 2147482000, stays 1647 ms below INT32_MAX, so the elapsed time cannot turn negative
        // within the 500 ms allowed.
        const int32_t t0 = static_cast<int32_t>(static_cast<uint32_t>(clock_ms()) - static_cast<uint32_t>(back));
        const int64_t e = elapsed_ms(t0);
        EXPECT_GE(e, back);
        EXPECT_LT(e, back + 500);
    }
}

TEST(clock, follows_the_time_of_day)
{
    const int32_t t0 = clock_ms();
    const stopwatch w;
    // A busy wait on the steady clock keeps sleep_ms out of this check.
    while (w.ms() < 120) {
    }
    const int32_t e = elapsed_ms(t0);
    EXPECT_GE(e, 115);
    EXPECT_LT(e, 1000);
}

TEST(sleep, sleeps_the_time_asked_and_nothing_for_negative_values)
{
    // A negative time read as unsigned would sleep for weeks (INT32_MIN becomes 2^31 ms, nearly 25
    // days), hence the upper bounds on those rows.
    const struct { int32_t ms; double at_least; double below; } cases[] = {
        {-5, 0, 200},
        {INT32_MIN, 0, 200},
        {0, 0, 200},
        {200, 199, 1500},
        {1250, 1249, 3000},  // whole seconds and the rest apart
    };
    for (const auto& c : cases) {
        const stopwatch w;
        sleep_ms(c.ms);
        EXPECT_GE(w.ms(), c.at_least) << c.ms;
        EXPECT_LT(w.ms(), c.below) << c.ms;
    }
}

// The handler has to exist although it does nothing: by default SIGALRM ends the process, and an
// ignored signal would not interrupt the sleep.
void on_alarm(int) {}

TEST(sleep, a_signal_ends_it_early)
{
    struct sigaction action{};
    struct sigaction before{};
    action.sa_handler = on_alarm;  // no SA_RESTART
    sigaction(SIGALRM, &action, &before);
    itimerval in_100_ms{};
    // The interval stays zero, so the alarm fires once.
    in_100_ms.it_value.tv_usec = 100000;
    setitimer(ITIMER_REAL, &in_100_ms, nullptr);

    const stopwatch w;
    sleep_ms(3000);
    const double slept = w.ms();
    sigaction(SIGALRM, &before, nullptr);
    EXPECT_GE(slept, 90);
    EXPECT_LT(slept, 2000) << "the rest of the sleep was slept";
}

}  // namespace
