// Answers that come after their exchange has stopped waiting land in the
// next one: query and query_byte throw them away, a letter takes the first
// waiting byte as its answer.
#include "fault_fixture.h"

#include "exports/channels.h"

namespace {

using late_answer_test = fault_test;

constexpr int kTooLateMs = 1300;  // beyond the line limit

struct next_case {
    const char* what;
    std::function<double()> call;
    double result;
};

// The exchanges that may follow a late answer, with what each gives when
// the late bytes "512\r" are waiting. The double answers each command.
TEST_F(late_answer_test, a_late_answer_line_and_the_next_exchange)
{
    const next_case next[] = {
        {"ea(1) drains it", [] { return double(ea(1)); }, 300},
        {"ead(1) drains it", [] { return ead(1); }, 300 * 5.0 / 1024.0},
        {"eb(0) drains it", [] { return double(eb(0)); }, 0},
        {"ead(7) takes its first byte", [] { return ead(7); }, '5' * 5.0 / 256.0},
    };
    for (const next_case& c : next) {
        board.once("EA0\r", "512\r", kTooLateMs);
        const auto [value, ms] = timed([] { return ea(0); });
        EXPECT_EQ(value, 0) << c.what << ": the late line is not this call's";
        EXPECT_GE(ms, kLineLimitMinMs);
        EXPECT_LT(ms, kLineLimitMaxMs);
        ASSERT_TRUE(waiting(4, 2000)) << c.what;

        board.once("EA1\r", "300\r");
        board.once("EB2\r", std::string("\0", 1));
        EXPECT_EQ(c.call(), c.result) << c.what;
        board.clear_received();
        ASSERT_TRUE(until_quiet()) << c.what << ": what is left of the late line";
    }
}

TEST_F(late_answer_test, a_late_binary_byte_and_the_next_exchange)
{
    board.once("EB2\r", "\x01", kTooLateMs);
    const auto [value, ms] = timed([] { return eb(0); });
    EXPECT_EQ(value, 0);
    EXPECT_LT(ms, kLineLimitMaxMs);
    ASSERT_TRUE(waiting(1, 2000));
    board.once("EB4\r", std::string("\0", 1));
    EXPECT_EQ(eb(1), 0) << "the late 1 is drained before EB4 goes out";

    board.once("EB2\r", "\x01", kTooLateMs);
    EXPECT_EQ(eb(0), 0);
    ASSERT_TRUE(waiting(1, 2000));
    EXPECT_DOUBLE_EQ(ead(6), 1 * 5.0 / 256.0) << "a letter takes the late byte";
}

TEST_F(late_answer_test, a_late_letter_byte_and_the_next_exchange)
{
    board.once("I", "\xc8", 50);
    const auto [volts, ms] = timed([] { return ead(6); });
    EXPECT_DOUBLE_EQ(volts, 2.5) << "nothing within the letter limit";
    EXPECT_LT(ms, kAtOnceMs);
    ASSERT_TRUE(waiting(1));
    EXPECT_DOUBLE_EQ(ead(7), 200 * 5.0 / 256.0) << "the next letter takes it";

    board.once("I", "\xc8", 50);
    EXPECT_DOUBLE_EQ(ead(6), 2.5);
    ASSERT_TRUE(waiting(1));
    board.once("EA0\r", "512\r");
    EXPECT_EQ(ea(0), 512) << "a query drains it";
}

TEST_F(late_answer_test, the_lf_of_a_cr_lf_answer_stays_waiting)
{
    board.once("EA0\r", "  512  \r\n");
    EXPECT_EQ(ea(0), 512);
    ASSERT_TRUE(waiting(1));
    EXPECT_DOUBLE_EQ(ead(6), 10 * 5.0 / 256.0) << "a letter next takes the LF";

    board.once("EA0\r", "  512  \r\n");
    EXPECT_EQ(ea(0), 512);
    ASSERT_TRUE(waiting(1));
    board.once("EA1\r", "300\r");
    EXPECT_EQ(ea(1), 300) << "a query next drains it";
}

TEST_F(late_answer_test, answers_to_the_second_cr_pile_up_and_are_drained)
{
    // A firmware that answers every CR, the second one of "EA" included:
    // each exchange leaves one stale line, and none may shift the readings.
    board.on("\r", "7\r");
    for (int i = 0; i < 20; ++i) {
        const auto [value, ms] = timed([] { return ea(0); });
        EXPECT_EQ(value, 7) << i;
        EXPECT_LT(ms, kAtOnceMs) << i;
    }
}

}  // namespace
