// A board unplugged and plugged in again while the program runs: the line is
// a double behind a link, as udev's by-id link stands for a USB board. While
// it is away every call gives its no-answer value within its limit; once it
// is back and has started, the readings are right again and the outputs the
// program had set are set again.
#include "fault_fixture.h"

#include "exports/channels.h"
#include "link/reconnect.h"
#include "support/replugged_board.h"

#include <dirent.h>

namespace {

int open_fd_count()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

// What the board answers, and what each reading then gives.
constexpr const char* LETTER_BYTE = "\x40";
void answer_every_reading(board_double& b)
{
    b.on("EA0\r", "512\r");
    b.on("EA12\r", "77\r");
    b.on("I", LETTER_BYTE);
    b.on("EB2\r", "\x01");
}

struct reading {
    const char* what;
    std::function<double()> call;
    double right;
    double silent;      // no board
    double silent_min_ms;
    double silent_max_ms;
};

const std::vector<reading>& every_kind_of_reading()
{
    static const std::vector<reading> readings = {
        {"ea(0)", [] { return double(ea(0)); }, 512, 0, LINE_LIMIT_MIN_MS, LINE_LIMIT_MAX_MS},
        {"ead(0)", [] { return ead(0); }, 2.5, 0.0, LINE_LIMIT_MIN_MS, LINE_LIMIT_MAX_MS},
        {"ead(12)", [] { return ead(12); }, 77 * 5.0 / 1024.0, 0.0, LINE_LIMIT_MIN_MS, LINE_LIMIT_MAX_MS},
        {"ead(6), a letter", [] { return ead(6); }, 0x40 * 5.0 / 256.0, 2.5, 0, AT_ONCE_MS},
        {"eb(0)", [] { return double(eb(0)); }, 1, 0, 0, LINE_LIMIT_MAX_MS},
    };
    return readings;
}

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Readings in a loop, as a measurement program makes them, from the replug
// until ea(0) is right. Every call on the way must come back early (the
// board's start pause gives no-answer values at once) with 0; gives the
// time from the replug to the right reading, or a negative time.
double ms_until_ready(std::chrono::steady_clock::time_point plugged, double give_up_ms = 6000)
{
    while (ms_since(plugged) < give_up_ms) {
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t value = ea(0);
        if (value == 512)
            return ms_since(plugged);
        EXPECT_EQ(value, 0) << "a reading before the board is ready";
        EXPECT_LT(ms_since(t0), LINE_LIMIT_MIN_MS) << "a call waited its full limit for a board that is back";
    }
    return -1;
}

class replug_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ports_init();
        board_line_init(restore_outputs);
        output_state_clear();
        ASSERT_GT(open_line(BOARD_PORT, as_text(board.link()).c_str()), 0);
    }
    void TearDown() override { ports_end(); }

    static text as_text(const std::string& s) { return text(s.begin(), s.end()); }

    void expect_right_readings()
    {
        for (const reading& r : every_kind_of_reading())
            EXPECT_EQ(r.call(), r.right) << r.what;
    }

    replugged_board board{answer_every_reading};
};

TEST_F(replug_test, every_reading_before_during_and_after_a_replug)
{
    expect_right_readings();

    board.unplug();
    for (int round = 0; round < 2; ++round)  // the second round looks for the board again
        for (const reading& r : every_kind_of_reading()) {
            const auto t0 = std::chrono::steady_clock::now();
            EXPECT_EQ(r.call(), r.silent) << r.what;
            EXPECT_GE(ms_since(t0), r.silent_min_ms) << r.what;
            EXPECT_LT(ms_since(t0), r.silent_max_ms) << r.what;
        }

    board.plug();
    const double ready_ms = ms_until_ready(std::chrono::steady_clock::now());
    std::printf("first right reading %.0f ms after the replug\n", ready_ms);
    EXPECT_GE(ready_ms, BOARD_START_MS - 50) << "the board is given its start pause";
    EXPECT_LT(ready_ms, 3000);
    expect_right_readings();
}

TEST_F(replug_test, while_the_board_starts_every_call_gives_its_no_answer_value_at_once)
{
    board.unplug();
    board.plug();
    for (const auto t0 = std::chrono::steady_clock::now(); ms_since(t0) < 300;)
        ead(6);  // looks for the board until it is back
    for (const reading& r : every_kind_of_reading()) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(r.call(), r.silent) << r.what;
        EXPECT_LT(ms_since(t0), AT_ONCE_MS) << r.what;
    }
    EXPECT_EQ(sa(0, 10), 5);
    EXPECT_EQ(sb(0, 1), 1);
    EXPECT_EQ(rsb(0), 1);
    EXPECT_EQ(board.board().received(), "") << "nothing is sent to a board that is starting";
}

TEST_F(replug_test, the_outputs_set_before_the_unplug_are_set_again_before_the_next_command)
{
    sa(0, 200);
    sad(3, 100.4);
    sb(1, 1);
    sb(2, 0);
    sb(6, 1);  // no pin: stored, nothing to set again
    board.unplug();
    sb(0, 65537);  // set while the board is away: stored 1, sent "0"
    sa(0, 201);

    board.plug();
    ASSERT_GT(ms_until_ready(std::chrono::steady_clock::now()), 0);
    const std::string got = board.board().received();
    const size_t reading = got.find("EA0\r");
    for (const char* command : {"SA3201\r", "SA9100\r", "SBA0\r", "SBB1\r", "SBC0\r"}) {
        const size_t at = got.find(command);
        EXPECT_NE(at, std::string::npos) << command << " in " << got;
        EXPECT_LT(at, reading) << command << " comes before the reading's own command";
        EXPECT_EQ(got.find(command, at + 1), std::string::npos) << command << " is set again once";
    }
    EXPECT_EQ(got.find("SA3200\r"), std::string::npos) << "only the last value is set again";
    EXPECT_EQ(got.find("SB0"), std::string::npos) << "an output without a pin has nothing to set";
    EXPECT_EQ(rsb(0), 1);
    EXPECT_EQ(rsb(6), 1);
    EXPECT_EQ(rsa(0), 0);
}

// The board may come back in the middle of an exchange: here the wait for a
// letter's late byte notices the loss and finds the board back at once. The
// exchange then has nothing to send and nothing to wait for.
TEST_F(replug_test, a_board_back_in_the_middle_of_an_exchange_ends_its_wait_at_once)
{
    EXPECT_EQ(ead(7), 2.5);  // a letter the board leaves unanswered: its byte is owed
    board.unplug();
    board.plug();  // back before any call noticed it was away
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ea(0), 0);
    EXPECT_LT(ms_since(t0), AT_ONCE_MS) << "the line's wait went on while the board started";
    EXPECT_GT(ms_until_ready(std::chrono::steady_clock::now()), 0);
    expect_right_readings();
}

TEST_F(replug_test, a_board_behind_another_link_is_not_adopted)
{
    board.unplug();
    replugged_board other(answer_every_reading, "other");
    for (const auto t0 = std::chrono::steady_clock::now(); ms_since(t0) < 1500;)
        EXPECT_EQ(ead(6), 2.5);
    EXPECT_EQ(other.board().received(), "") << "another board's line was opened";

    board.plug();
    EXPECT_GT(ms_until_ready(std::chrono::steady_clock::now()), 0);
    EXPECT_EQ(other.board().received(), "");
}

TEST_F(replug_test, a_board_unplugged_again_while_it_starts_comes_back_at_the_next_plug)
{
    board.unplug();
    board.plug();
    for (const auto t0 = std::chrono::steady_clock::now(); ms_since(t0) < 500;)
        ead(6);
    board.unplug();
    for (const auto t0 = std::chrono::steady_clock::now(); ms_since(t0) < BOARD_START_MS + 300;)
        EXPECT_EQ(ead(6), 2.5);
    EXPECT_EQ(ea(0), 0);
    board.plug();
    EXPECT_GT(ms_until_ready(std::chrono::steady_clock::now()), 0);
    expect_right_readings();
}

TEST_F(replug_test, the_lost_line_is_closed_at_once_and_one_descriptor_comes_back)
{
    const int open_before = open_fd_count();
    board.unplug();  // the double closes its side
    ead(6);
    EXPECT_EQ(open_fd_count(), open_before - 2) << "the library kept the hung-up line";
    board.plug();  // the old double goes with its slave; the new one has both sides
    ASSERT_GT(ms_until_ready(std::chrono::steady_clock::now()), 0);
    EXPECT_EQ(open_fd_count(), open_before) << "one descriptor for the line again";
}

// Only a line that was open and went away is looked for again.
TEST(replug, a_port_whose_first_open_failed_or_that_was_closed_stays_closed)
{
    scratch_dir dir;
    const std::string link = dir / "board";
    board_double board;
    answer_every_reading(board);
    for (bool closed_on_purpose : {false, true}) {
        ports_init();
        board_line_init();
        const text name(link.begin(), link.end());
        if (closed_on_purpose) {
            ASSERT_EQ(symlink(board.path().c_str(), link.c_str()), 0);
            ASSERT_GT(open_line(BOARD_PORT, name.c_str()), 0);
            port_close(BOARD_PORT);
        } else {
            EXPECT_EQ(open_line(BOARD_PORT, name.c_str()), 0);
            ASSERT_EQ(symlink(board.path().c_str(), link.c_str()), 0);
        }
        for (const auto t0 = std::chrono::steady_clock::now(); ms_since(t0) < 600;)
            EXPECT_EQ(ead(6), 2.5) << closed_on_purpose;
        EXPECT_EQ(board.received(), "") << closed_on_purpose;
        ports_end();
        unlink(link.c_str());
    }
}

}  // namespace
