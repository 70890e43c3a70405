// The exchanges with the board over port 0: where a line ends, how long each
// exchange waits, and what it leaves waiting for the next one.
#include "link_support.h"

#include "exports/channels.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

using exchange_test = board_test;

TEST_F(exchange_test, read_line_ends_at_the_first_cr_or_lf_and_leaves_the_rest)
{
    const struct { const char* what; std::string bytes; std::string line; std::string left; } cases[] = {
        {"CR", "512\r", "512", ""},
        {"LF", "512\n", "512", ""},
        {"CR LF", "512\r\n", "512", "\n"},
        {"first byte CR", "\r512\r", "", "512\r"},
        {"first byte LF", "\n7\r", "", "7\r"},
        {"two lines", "1\r2\r", "1", "2\r"},
        {"NUL dropped", std::string("5\0" "1\0\0" "2\r", 7), "512", ""},
        {"blanks kept", " \t5 \r", " \t5 ", ""},
        {"0x8D and 0x8A are not line ends", "1\x8d\x8a" "2\r", "1\x8d\x8a" "2", ""},
        {"bytes above 0x7F", "12\xb0\xff\r", "12\xb0\xff", ""},
    };
    for (const auto& c : cases) {
        board.send(c.bytes);
        ASSERT_TRUE(wait_waiting(static_cast<int32_t>(c.bytes.size()))) << c.what;
        const stopwatch w;
        EXPECT_EQ(read_line(), received_text(c.line)) << c.what;
        EXPECT_LT(w.ms(), 500) << c.what << ": a line that has ended is not waited on";
        EXPECT_EQ(take_waiting(), c.left) << c.what;
    }
}

TEST_F(exchange_test, a_line_without_end_is_returned_as_it_came_after_1000_ms)
{
    for (const std::string unended : {"", "512", "1\x8d"}) {
        board.send(unended);
        const stopwatch w;
        EXPECT_EQ(read_line(), received_text(unended)) << unended;
        EXPECT_GT(w.ms(), 1000) << unended;
        EXPECT_LT(w.ms(), 2000) << unended;
    }
}

TEST_F(exchange_test, read_line_waits_for_the_rest_of_a_line_that_comes_in_pieces)
{
    board.send("5");
    std::thread rest([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        board.send("12\r");
    });
    const stopwatch w;
    const text line = read_line();
    rest.join();
    EXPECT_EQ(units(line), "512");
    EXPECT_GT(w.ms(), 250);
    EXPECT_LT(w.ms(), 1000);
}

TEST_F(exchange_test, query_drains_then_sends_the_command_and_one_more_cr)
{
    board.send("999\r");
    ASSERT_TRUE(wait_waiting(4));
    board.once("EA0\r", "  512  \r");
    EXPECT_EQ(units(query(TX("EA0\r"))), "512");
    EXPECT_EQ(sent(5), "EA0\r\r");
}

TEST_F(exchange_test, a_silent_board_ends_a_query_after_just_over_1000_ms)
{
    const stopwatch w;
    EXPECT_EQ(units(query(TX("EA0\r"))), "");
    EXPECT_GT(w.ms(), 1000);
    EXPECT_LT(w.ms(), 2000);
}

// What the exchange that follows does with a byte left waiting.
struct follow_up {
    const char* what;
    std::function<int64_t(board_double&)> run;
    int64_t result;
};

// The next query discards the leftover: its own answer reads cleanly.
int64_t next_query(board_double& b)
{
    b.once("EA1\r", "7\r");
    return parse_number(query(TX("EA1\r")).c_str());
}

// The next query_byte discards the leftover and takes the board's 0.
int64_t next_query_byte(board_double& b)
{
    b.once("EB4\r", std::string(1, '\0'));
    return query_byte(TX("EB4\r"));
}

// The next request_byte takes the leftover as its answer (the board is
// silent about the letter).
int64_t next_request_byte(board_double&) { return request_byte(TX("J")); }

TEST_F(exchange_test, the_lf_after_an_answer_stays_for_the_next_exchange)
{
    const follow_up follow_ups[] = {
        {"query", next_query, 7},
        {"query_byte", next_query_byte, 0},
        {"request_byte", next_request_byte, 10},
    };
    for (const follow_up& f : follow_ups) {
        board.once("EA0\r", "  512  \r\n");
        EXPECT_EQ(parse_number(query(TX("EA0\r")).c_str()), 512) << f.what;
        EXPECT_EQ(port_available(BOARD_PORT), 1) << f.what << ": the LF stays waiting";
        EXPECT_EQ(f.run(board), f.result) << f.what;
        take_waiting();
    }
}

TEST_F(exchange_test, request_byte_takes_a_byte_already_waiting_without_draining)
{
    board.send("\x42\x43");
    ASSERT_TRUE(wait_waiting(2));
    const stopwatch w;
    EXPECT_EQ(request_byte(TX("I")), 0x42);
    EXPECT_LT(w.ms(), 200);
    EXPECT_EQ(port_available(BOARD_PORT), 1) << "the byte after it stays";
    EXPECT_EQ(sent(1), "I");
}

// A USB-serial bridge holds the board's byte for its flush timer (4 ms on an
// Uno, up to 16 ms on an FTDI chip): the letter waits up to 25 ms for it and
// returns as soon as it is in. On a loaded machine the double itself may
// answer after those 25 ms: the letter then gives 128 having waited them
// out, and the byte it is owed still comes.
TEST_F(exchange_test, request_byte_waits_for_a_byte_the_bridge_holds)
{
    const struct { int delay_ms; const char* answer; int32_t byte; } cases[] = {
        {0, "\x01", 1},
        {4, "\xff", 255},
        {16, "\x81", 0x81},
        {20, "\x37", 0x37},
    };
    for (const auto& c : cases) {
        board.once("K", c.answer, c.delay_ms);
        const stopwatch w;
        const int32_t byte = request_byte(TX("K"));
        if (byte == 128 && w.ms() > 25) {
            std::printf("the double answered after the letter's wait: %d ms\n", c.delay_ms);
            ASSERT_TRUE(board.all_answered(2000)) << c.delay_ms;
            ASSERT_TRUE(wait_waiting(1)) << c.delay_ms << ": the byte the letter is owed";
            drain_input();
            continue;
        }
        EXPECT_EQ(byte, c.byte) << c.delay_ms;
        EXPECT_GE(w.ms(), c.delay_ms - 1) << c.delay_ms;
        EXPECT_LT(w.ms(), c.delay_ms + 200) << c.delay_ms << ": it returns once the byte is in";
        EXPECT_EQ(port_available(BOARD_PORT), 0) << c.delay_ms;
    }
}

// A letter that gets no byte leaves the line owing it: the next exchange
// waits for it until 200 ms after that letter. Against a silent board each
// letter after the first ends its own 25 ms wait at least 225 ms after the
// one before it started.
TEST_F(exchange_test, a_silent_board_gives_128_every_time_and_each_letter_waits_out_the_last)
{
    const stopwatch w;
    double last_start = 0;
    for (int i = 0; i < 5; ++i) {
        const double start = w.ms();
        EXPECT_EQ(request_byte(TX("N")), 128) << i;
        EXPECT_GT(w.ms() - start, 25) << i;
        EXPECT_LT(w.ms() - start, 2000) << i;
        if (i > 0) {
            EXPECT_GT(w.ms() - last_start, 220) << i << ": the letter before it was owed";
        }
        last_start = start;
    }
    EXPECT_EQ(sent(5), "NNNNN");
    EXPECT_EQ(port_available(BOARD_PORT), 0) << "nothing is left to spoil a later reading";
}

// A letter's byte that comes after the next exchange has given up waiting
// for it (200 ms after the letter) is an ordinary stale byte: a letter that
// finds it waiting takes it as its answer, as it would any other.
TEST_F(exchange_test, an_answer_after_the_owed_bytes_limit_is_stale_input)
{
    board.once("L", "\x21", 400);
    const stopwatch w;
    EXPECT_EQ(request_byte(TX("L")), 128) << "the answer came too late";
    EXPECT_LT(w.ms(), 200);
    board.once("M", "\x05");
    EXPECT_EQ(request_byte(TX("M")), 0x05) << "M waits for L's byte until the limit, then reads its own";
    EXPECT_GT(w.ms(), 200);
    ASSERT_TRUE(wait_waiting(1));
    EXPECT_EQ(request_byte(TX("N")), 0x21) << "L's byte, long after the limit, is N's";
    EXPECT_EQ(sent(3), "LMN");
}

TEST_F(exchange_test, query_byte_returns_as_soon_as_its_byte_is_read)
{
    const struct { int delay_ms; const char* answer; int32_t byte; } cases[] = {
        {0, "\x01", 1},
        {0, "\xff", 255},
        {80, "\x07", 7},
        {400, "\x30", 0x30},
    };
    for (const auto& c : cases) {
        board.once("EB2\r", c.answer, c.delay_ms);
        const stopwatch w;
        EXPECT_EQ(query_byte(TX("EB2\r")), c.byte) << c.delay_ms;
        EXPECT_GE(w.ms(), c.delay_ms - 5) << c.delay_ms;
        EXPECT_LT(w.ms(), c.delay_ms + 300) << c.delay_ms;
    }
}

// An "EB" byte that missed the line limit is owed as a letter's is: the next
// exchange, whichever it is, waits for it until 200 ms after the "EB" gave
// up, drops it and reads its own answer. A letter would otherwise take it.
TEST_F(exchange_test, a_query_byte_answer_after_the_limit_is_owed_by_the_line)
{
    const follow_up follow_ups[] = {
        {"query", next_query, 7},
        {"query_byte", next_query_byte, 0},
        {"request_byte", [](board_double& b) {
             b.once("J", "\x21");
             return int64_t(request_byte(TX("J")));
         }, 0x21},
    };
    for (const follow_up& f : follow_ups) {
        board.once("EB2\r", "\x5a", 1120);
        const stopwatch w;
        EXPECT_EQ(query_byte(TX("EB2\r")), 0) << f.what;
        EXPECT_GT(w.ms(), 1000) << f.what;
        EXPECT_EQ(f.run(board), f.result) << f.what << ": the late byte is dropped, not taken";
        EXPECT_LT(w.ms(), 1000 + 200 + 300) << f.what << ": the wait ends 200 ms after the EB gave up";
        EXPECT_EQ(port_available(BOARD_PORT), 0) << f.what;
    }
}

// A channel operation with the result and time it gives when no answer can come.
struct lost_board_case {
    const char* what;
    std::function<double()> call;
    double result;
    double min_ms, max_ms;
};

const lost_board_case LOST_BOARD[] = {
    {"ea(0)", [] { return ea(0); }, 0, 1000, 2000},
    {"ead(0)", [] { return ead(0); }, 0.0, 1000, 2000},
    {"ead(6)", [] { return ead(6); }, 2.5, 0, 200},
    {"eb(0)", [] { return eb(0); }, 0, 1000, 2000},
    {"sa(0, 255)", [] { return sa(0, 255); }, 127, 0, 200},
    {"sad(1, 255.0)", [] { return sad(1, 255.0); }, 63.5, 0, 200},
    {"sb(0, 1)", [] { return sb(0, 1); }, 1, 0, 200},
    {"rsb(0)", [] { return rsb(0); }, 1, 0, 200},
};

void expect_defaults()
{
    for (const lost_board_case& c : LOST_BOARD) {
        const stopwatch w;
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_GE(w.ms(), c.min_ms) << c.what;
        EXPECT_LT(w.ms(), c.max_ms) << c.what;
    }
}

TEST_F(exchange_test, with_port_0_not_open_every_operation_gives_its_default)
{
    port_close(BOARD_PORT);
    expect_defaults();
    EXPECT_EQ(board.received(), "") << "nothing reached the device";
}

TEST_F(exchange_test, an_unplugged_board_gives_the_defaults_too)
{
    board.unplug();
    expect_defaults();
}

TEST(exchange, drain_input_gives_up_on_a_board_that_floods_the_line)
{
    plain_pty pty;
    termios raw{};
    cfmakeraw(&raw);
    tcsetattr(pty.slave, TCSANOW, &raw);
    ports_init();
    ASSERT_GT(open_line(BOARD_PORT, to_text(pty.path).c_str()), 0);

    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const std::string fives(256, '5');
        while (!stop)
            if (write(pty.master, fives.data(), fives.size()) < 0)
                std::this_thread::yield();
    });
    ASSERT_TRUE(wait_waiting(256));
    const stopwatch w;
    drain_input();
    const double drained = w.ms();
    ea(0);
    const double exchanged = w.ms() - drained;
    stop = true;
    flood.join();
    ports_end();

    // The drain ends at its limit, or earlier when the flooding thread lost
    // the processor long enough for the queue to run dry; never later.
    EXPECT_LT(drained, 2000);
    EXPECT_LT(exchanged, 4000) << "an ea on a flooded line still ends";
}

}  // namespace
