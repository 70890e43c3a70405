// Answers that come after their exchange has stopped waiting land in the
// next one: query and query_byte throw them away, a letter takes the first
// waiting byte as its answer. A letter's own byte is the exception: when it
// misses the letter's wait, the next exchange that reads waits for it (up to
// 200 ms after the letter) and drops it.
#include "fault_fixture.h"

#include "exports/channels.h"

#include <fcntl.h>
#include <unistd.h>

#include <iterator>

namespace {

using late_answer_test = fault_test;

constexpr int TOO_LATE_MS = 1300;  // beyond the line limit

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
        board.once("EA0\r", "512\r", TOO_LATE_MS);
        const auto [value, ms] = timed([] { return ea(0); });
        EXPECT_EQ(value, 0) << c.what << ": the late line is not this call's";
        EXPECT_GE(ms, LINE_LIMIT_MIN_MS);
        EXPECT_LT(ms, LINE_LIMIT_MAX_MS);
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
    board.once("EB2\r", "\x01", TOO_LATE_MS);
    const auto [value, ms] = timed([] { return eb(0); });
    EXPECT_EQ(value, 0);
    EXPECT_LT(ms, LINE_LIMIT_MAX_MS);
    ASSERT_TRUE(waiting(1, 2000));
    board.once("EB4\r", std::string("\0", 1));
    EXPECT_EQ(eb(1), 0) << "the late 1 is drained before EB4 goes out";

    board.once("EB2\r", "\x01", TOO_LATE_MS);
    EXPECT_EQ(eb(0), 0);
    ASSERT_TRUE(waiting(1, 2000));
    board.once("I", "\x40");
    EXPECT_DOUBLE_EQ(ead(6), 0x40 * 5.0 / 256.0) << "the line owed the late byte: a letter drops it";
}

// How long after a letter that got nothing the next exchange waits for its
// byte; one that owes nothing must take well under it, even on a loaded machine.
constexpr int OWED_BYTE_MS = 200;
constexpr double NOTHING_OWED_MAX_MS = 150;

// The late letter's byte, "3": in front of an "EA" answer it would make 300
// read 3300, as "EB" answer it would read a low pin as high.
const std::string LATE_BYTE = "3";
const double LATE_VOLTS = '3' * 5.0 / 256.0;

// The exchanges that may follow a letter, each with the answer the double
// gives at once and what the call must return.
struct next_exchange {
    const char* what;
    std::function<void(board_double&)> arrange;
    std::function<double()> call;
    double result;
};

const next_exchange NEXT[] = {
    {"ea(1)", [](board_double& b) { b.once("EA1\r", "300\r"); }, [] { return double(ea(1)); }, 300},
    {"eb(1)", [](board_double& b) { b.once("EB4\r", std::string("\0", 1)); }, [] { return double(eb(1)); }, 0},
    {"ead(7)", [](board_double& b) { b.once("J", "\x10"); }, [] { return ead(7); }, 16 * 5.0 / 256.0},
    // A send reads nothing: the debt waits for the next exchange that reads.
    {"sa(0, 128) then ea(1)", [](board_double& b) { b.once("EA1\r", "300\r"); },
     [] { return sa(0, 128) == 64 ? double(ea(1)) : -1.0; }, 300},
};

using steady = std::chrono::steady_clock;

double ms_since(steady::time_point t0)
{
    return std::chrono::duration<double, std::milli>(steady::now() - t0).count();
}

// What is left on the line once the double has given every answer it had
// to give: the bytes read off port 0 before a mark sent after all of them.
std::string left_on_the_line(board_double& board)
{
    if (!board.all_answered(2000))
        return "(the double still had answers to give)";
    board.send(std::string(1, QUIET_MARK));
    std::string left;
    for (const auto t0 = steady::now(); steady::now() - t0 < std::chrono::seconds(5);) {
        unsigned char byte;
        if (port_read(BOARD_PORT, &byte, 1) <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else if (byte == QUIET_MARK)
            return left;
        else
            left += static_cast<char>(byte);
    }
    return left + "(the mark never came)";
}

// A letter whose byte comes late gives 2.5 V; on a machine slow to run the
// test the byte may still make the letter's wait, and is then its answer.
void expect_letter_reading(double volts, const std::string& what)
{
    EXPECT_TRUE(volts == 2.5 || volts == LATE_VOLTS) << what << ": the letter gave " << volts;
}

// A bridge that holds the board's bytes 30 ms: "I" answered after 30 ms,
// "EB2" and "EA0" after 10 ms each. The letter's byte once read a low pin as
// high, the "EB" byte then answered the next letter, and a letter's byte
// came in front of the next "EA" answer. Every reading must be the board's.
TEST_F(late_answer_test, a_bridge_that_holds_a_letters_byte_30_ms)
{
    board.on("I", "5", 30);
    board.on("EB2\r", std::string("\0", 1), 10);
    board.on("EA0\r", "512\r", 10);
    const double letter = '5' * 5.0 / 256.0;
    for (int round = 0; round < 5; ++round) {
        const double first = ead(6);
        EXPECT_TRUE(first == 2.5 || first == letter) << round << ": ead(6) gave " << first;
        EXPECT_EQ(eb(0), 0) << round << ": the pin is low";
        const double second = ead(6);
        EXPECT_TRUE(second == 2.5 || second == letter) << round << ": ead(6) gave " << second;
        EXPECT_EQ(ea(0), 512) << round;
    }
}

// The byte comes after the letter gave 128, before the limit; the next
// exchange of each kind comes at once, or only once the byte is waiting
// (the host's loop is slow), even when that is past the limit.
TEST_F(late_answer_test, a_late_letter_byte_is_dropped_by_the_next_exchange)
{
    const struct { int delay_ms; bool host_waits; } lates[] = {
        // The last delay stays clear of the 200 ms limit by what a loaded
        // machine may add to the double's delay.
        {30, false}, {100, false}, {150, false}, {30, true}, {250, true},
    };
    for (const auto& late : lates)
        for (const next_exchange& next : NEXT) {
            const std::string what = std::string(next.what) + " after a byte at " +
                                     std::to_string(late.delay_ms) + " ms" +
                                     (late.host_waits ? ", called once it has come" : "");
            board.once("I", LATE_BYTE, late.delay_ms);
            const double first = ead(6);
            expect_letter_reading(first, what);
            if (late.host_waits && first == 2.5) {
                ASSERT_TRUE(waiting(1, 2000)) << what;
            }
            next.arrange(board);
            const auto [value, ms] = timed(next.call);
            EXPECT_EQ(value, next.result) << what;
            EXPECT_LT(ms, LINE_LIMIT_MAX_MS) << what;
            EXPECT_EQ(left_on_the_line(board), "") << what << ": the late byte was left waiting";
        }
}

// A board that does not answer the letter at all (a stalled firmware, the
// wrong device): the next exchange waits out the limit once, and the debt is
// then forgotten, so the exchange after it pays nothing.
TEST_F(late_answer_test, a_letter_never_answered_costs_the_next_exchange_the_limit_once)
{
    for (const next_exchange& next : NEXT) {
        const auto t0 = steady::now();
        EXPECT_DOUBLE_EQ(ead(6), 2.5) << next.what;
        next.arrange(board);
        EXPECT_EQ(next.call(), next.result) << next.what;
        EXPECT_GE(ms_since(t0), OWED_BYTE_MS) << next.what << ": the letter and the exchange after it";
        EXPECT_LT(ms_since(t0), LINE_LIMIT_MAX_MS) << next.what;
        next.arrange(board);
        const auto [value, ms] = timed(next.call);
        EXPECT_EQ(value, next.result) << next.what;
        EXPECT_LT(ms, NOTHING_OWED_MAX_MS) << next.what << ": the debt was paid once";
    }
}

TEST_F(late_answer_test, a_letter_answered_in_time_or_not_sent_costs_the_next_exchange_nothing)
{
    for (const next_exchange& next : NEXT) {
        board.once("I", "\x21");
        const double volts = ead(6);
        EXPECT_TRUE(volts == 0x21 * 5.0 / 256.0 || volts == 2.5) << next.what << ": ead(6) gave " << volts;
        next.arrange(board);
        const auto [value, ms] = timed(next.call);
        EXPECT_EQ(value, next.result) << next.what;
        // A loaded machine may hold the double past the letter's wait: the
        // letter then owes its byte, which comes soon all the same.
        if (volts != 2.5) {
            EXPECT_LT(ms, NOTHING_OWED_MAX_MS) << next.what;
        }
    }
    // An unplugged board's line takes no letter, and so owes no answer. The
    // double's side is closed once its thread is out of its last call on it,
    // which a loaded machine may delay: until then the device still opens.
    board.unplug();
    for (const auto t0 = steady::now(); steady::now() - t0 < std::chrono::seconds(2);) {
        const int fd = open(board.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            break;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_DOUBLE_EQ(ead(6), 2.5);
    const auto [volts, ms] = timed([] { return ead(7); });
    EXPECT_DOUBLE_EQ(volts, 2.5);
    EXPECT_LT(ms, NOTHING_OWED_MAX_MS);
}

// A letter's byte that comes after the next exchange has given up waiting
// for it is stale input like any other: "EA" and "EB" drain it, a letter
// takes it as its answer.
TEST_F(late_answer_test, a_letter_byte_after_the_limit_is_ordinary_stale_input)
{
    const struct { double result; std::string left; } stale[] = {
        {300, ""}, {0, ""}, {LATE_VOLTS, "\x10"}, {300, ""},  // the letter's own answer is left
    };
    for (size_t i = 0; i < std::size(NEXT); ++i) {
        const next_exchange& next = NEXT[i];
        board.once("I", LATE_BYTE, OWED_BYTE_MS + 200);
        expect_letter_reading(ead(6), next.what);
        board.once("EB7\r", "\x01");
        const auto [pin, ms] = timed([] { return eb(2); });
        EXPECT_EQ(pin, 1) << next.what << ": eb(2) gave up on the letter's byte at the limit, then read its own";
        EXPECT_LT(ms, LINE_LIMIT_MAX_MS) << next.what;
        ASSERT_TRUE(waiting(1, 2000)) << next.what;
        next.arrange(board);
        EXPECT_EQ(next.call(), stale[i].result) << next.what;
        EXPECT_EQ(left_on_the_line(board), stale[i].left) << next.what;
    }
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
        EXPECT_LT(ms, AT_ONCE_MS) << i;
    }
}

}  // namespace
