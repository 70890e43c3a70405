// The USB-serial bridge between the simulated board and its terminal: its
// buffer on its own against the chips' figures, then the firmware's answers
// as a client of each model sees them, in wall-clock time.  The bounds leave
// room for a loaded machine; the figures are printed.
#include "board_fixture.h"
#include "usb_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <poll.h>
#include <pty.h>
#include <random>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// --- the buffer, against the table's figures ---------------------------------------------------------------------

struct buffer_step {
    int64_t at_us;    // from the timer's start
    size_t add;       // bytes handed to the bridge then; 0 only looks at what is due
    size_t released;  // bytes that must come out then
};

struct buffer_case {
    const char *what;
    const char *model;
    std::vector<buffer_step> steps;
};

const buffer_case BUFFER_CASES[] = {
    {"without a bridge every byte goes at once", "none", {{0, 1, 1}, {5, 3, 3}}},
    {"the 16U2 holds bytes until timer 0 overflows at 4.096 ms", "uno",
     {{100, 1, 0}, {4095, 0, 0}, {4096, 0, 1}}},
    {"the timer runs free: a byte late in a period waits only for its end", "uno",
     {{4000, 1, 0}, {4096, 0, 1}, {5000, 2, 0}, {8191, 0, 0}, {8192, 0, 2}}},
    {"a byte after a tick lets the earlier ones out and waits for the next", "uno",
     {{100, 1, 0}, {4100, 1, 1}, {8191, 0, 0}, {8192, 0, 1}}},
    {"the 16U2 sends once more than 96 bytes wait", "uno", {{0, 96, 0}, {10, 1, 97}, {4096, 0, 0}}},
    {"the FT232R sends 62 data bytes at once and holds the rest 16 ms", "ftdi",
     {{0, 70, 62}, {15999, 0, 0}, {16000, 0, 8}}},
    {"in low-latency mode its timer is 1 ms", "ftdi-low", {{500, 1, 0}, {999, 0, 0}, {1000, 0, 1}}},
    {"the late model holds each answer 30 ms from its first byte, not to a tick", "late",
     {{100, 1, 0}, {30099, 0, 0}, {30100, 0, 1}, {40000, 2, 0}, {69999, 0, 0}, {70000, 0, 2}}},
};

TEST(bridge_buffer, releases_at_the_ticks_and_marks_of_each_chip)
{
    for (const buffer_case &c : BUFFER_CASES) {
        SCOPED_TRACE(c.what);
        const bridge_model *model = find_bridge_model(c.model);
        ASSERT_NE(model, nullptr);
        timed_buffer buffer;
        buffer.restart(model->flush_period_us, model->send_mark, 0, model->hold_from_first_byte);
        for (const buffer_step &step : c.steps) {
            SCOPED_TRACE("at " + std::to_string(step.at_us) + " us");
            std::string out = step.add ? buffer.add(std::string(step.add, 'x'), step.at_us)
                                       : buffer.due(step.at_us);
            EXPECT_EQ(out.size(), step.released);
        }
    }
}

TEST(bridge_buffer, says_when_it_next_releases)
{
    timed_buffer buffer;
    buffer.restart(find_bridge_model("uno")->flush_period_us, 97, 1000);
    EXPECT_EQ(buffer.next_release_us(), INT64_MAX);
    buffer.add("x", 5000);
    EXPECT_EQ(buffer.next_release_us(), 1000 + 4096);
    buffer.due(5096);
    EXPECT_EQ(buffer.next_release_us(), INT64_MAX);
}

// --- choosing the model -------------------------------------------------------------------------------------------

TEST(bridge_choice, an_unknown_model_on_the_command_line_is_one_error_line_and_status_2)
{
    sim_board board(sim_path(), firmware_path(), "ch340");
    EXPECT_FALSE(board.ok());
    EXPECT_EQ(board.problem().rfind("error ", 0), 0u) << board.problem();
    EXPECT_EQ(board.next_reply(ANSWER_MS), "");  // nothing after it: the simulator has ended
    EXPECT_EQ(board.end_input(2000), 2);
}

TEST(bridge_choice, the_model_changes_while_running_and_keeps_what_it_held)
{
    sim_board board(sim_path(), firmware_path());
    ASSERT_TRUE(board.ok()) << board.problem();
    EXPECT_EQ(board.command("bridge"), "bridge none");
    ASSERT_EQ(board.command("bridge ftdi"), "ok");
    EXPECT_EQ(board.command("bridge"), "bridge ftdi");
    EXPECT_EQ(board.command("bridge ch340").rfind("error ", 0), 0u);
    EXPECT_EQ(board.command("bridge"), "bridge ftdi");

    // An answer the FT232R still holds when the model changes comes out then.
    board.send("J");
    usleep(3000);
    ASSERT_EQ(board.command("bridge none"), "ok");
    EXPECT_EQ(board.read_bytes(1, ANSWER_MS).size(), 1u);
    board.send("J");
    EXPECT_EQ(board.read_bytes(1, ANSWER_MS).size(), 1u);
}

// --- the firmware behind each model ------------------------------------------------------------------------------

constexpr int ROUNDS = 30;
// What a loaded machine may add to a delay: the simulator running late, the
// kernel waking the reader late.
constexpr double SLACK_US = 15000;

struct figures {
    std::vector<double> us;
    // The value `share` of the others are below.
    double quantile(double share)
    {
        std::sort(us.begin(), us.end());
        return us[size_t(share * double(us.size() - 1))];
    }
    double median() { return quantile(0.5); }
    double max() const { return *std::max_element(us.begin(), us.end()); }
};

// The bytes of one read() once something is there; 0 after ANSWER_MS of
// silence.
size_t read_once(sim_board &board)
{
    pollfd in{board.serial_fd(), POLLIN, 0};
    if (poll(&in, 1, ANSWER_MS) != 1)
        return 0;
    char buffer[512];
    ssize_t count = read(board.serial_fd(), buffer, sizeof buffer);
    return count > 0 ? size_t(count) : 0;
}

// Microseconds from writing `command` to the first byte of its answer; the
// answer's bytes are read.
double answer_delay_us(sim_board &board, const std::string &command, size_t answer_bytes)
{
    board.send(command);
    double sent = now_us();
    pollfd in{board.serial_fd(), POLLIN, 0};
    if (poll(&in, 1, ANSWER_MS) != 1)
        return ANSWER_MS * 1000.0;
    double delay = now_us() - sent;
    board.read_bytes(answer_bytes, ANSWER_MS);
    return delay;
}

// The same round trip through a pseudo-terminal with nothing behind it but
// a thread that sends each byte back: what this machine's wake-ups add to
// any answer (on a busy virtual machine, milliseconds).
double echo_median_us()
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return 0;
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    std::thread echo([master] {
        char byte;
        while (read(master, &byte, 1) == 1 && byte != 0)
            (void)!write(master, &byte, 1);
    });
    figures trips;
    for (int round = 0; round < ROUNDS; ++round) {
        char byte = 'J';
        double sent = now_us();
        (void)!write(slave, &byte, 1);
        pollfd in{slave, POLLIN, 0};
        if (poll(&in, 1, ANSWER_MS) != 1 || read(slave, &byte, 1) != 1)
            break;
        trips.us.push_back(now_us() - sent);
    }
    const char stop = 0;
    (void)!write(slave, &stop, 1);
    echo.join();
    close(slave);
    close(master);
    return trips.us.empty() ? 0 : trips.median();
}

struct model_delay {
    const char *model;
    double period_us;      // the flush timer, 0 for none
    double median_min_us;
    double median_max_us;
};

// A client that writes its next letter as soon as the last answer is in
// writes just after a flush: the letter waits for the next USB frame, and its
// answer, back within a fraction of a millisecond, waits for the next flush.
// So the median is close to one flush period, or two frames for ftdi-low; on
// a busy machine an answer may miss its flush and wait for the next one.
const model_delay BACK_TO_BACK[] = {
    // model      period    median at least  median at most
    {"none",      0,        0,               1000},
    {"uno",       4096,     3000,            2 * 4096 + 2000},
    {"ftdi",      16000,    8000,            16000 + 2000},
    {"ftdi-low",  1000,     1000,            2 * 1000 + 2000},
};

TEST(bridge_answers, a_letter_comes_back_after_a_delay_that_fits_the_model)
{
    const double echo_us = echo_median_us();
    std::printf("letter J written as soon as the last answer is in, to its byte back (wall clock; a plain\n"
                "echo on a pseudo-terminal: median %.1f us, allowed on top of each median limit):\n", echo_us);
    for (const model_delay &m : BACK_TO_BACK) {
        SCOPED_TRACE(m.model);
        sim_board board(sim_path(), firmware_path(), m.model);
        ASSERT_TRUE(board.ok()) << board.problem();
        ASSERT_EQ(board.command("bridge"), std::string("bridge ") + m.model);
        figures delays;
        for (int round = 0; round < ROUNDS; ++round)
            delays.us.push_back(answer_delay_us(board, "J", 1));
        double median = delays.median();
        // A few of them may meet a busy moment of the machine.
        double most = delays.quantile(0.9);
        std::printf("  %-9s min %8.1f us  median %8.1f us  9 in 10 within %8.1f us  max %8.1f us\n",
                    m.model, delays.us.front(), median, most, delays.max());
        EXPECT_GE(median, m.median_min_us);
        EXPECT_LE(median, m.median_max_us + echo_us);
        EXPECT_LE(most, m.period_us + USB_FRAME_US + SLACK_US);
    }
}

// Microseconds from `time` to the nearest tick of a timer that ticked at
// `tick` with `period`.
double off_tick_us(double time, double tick, double period)
{
    double phase = std::fmod(time - tick, period);
    if (phase < 0)
        phase += period;
    return std::min(phase, period - phase);
}

// How far the arrivals fall from the ticks of a timer with `period`, as the
// `share`-quantile of their distances, the timer's phase taken from the
// arrival that fits the others best (any one of them may have been read late).
double off_ticks_us(const std::vector<double> &arrivals, double period, double share)
{
    double best = period;
    for (double tick : arrivals) {
        figures off;
        for (double arrival : arrivals)
            off.us.push_back(off_tick_us(arrival, tick, period));
        best = std::min(best, off.quantile(share));
    }
    return best;
}

// An answer let out on a tick reaches the reader within tens of
// microseconds of it on a quiet machine, a few hundred on a busy virtual
// one. Answers let out at random moments would have a quarter of them within
// an eighth of the period of a tick: half of that is the limit.
constexpr double ON_TICK_SHARE = 1.0 / 16;

TEST(bridge_answers, answers_come_out_on_the_ticks_of_a_free_running_timer)
{
    // Letters written at arbitrary moments: a timer started by the first
    // held byte, or one kept in the simulator's slower clock, would let
    // their answers out at arbitrary moments too, most of them far from any
    // tick.  On a loaded machine the simulator is now and then late for a
    // tick, so the check asks a quarter of the answers to be on time.
    std::mt19937 random(7);
    std::printf("answers off the flush ticks (wall clock):\n");
    for (const model_delay &m : BACK_TO_BACK) {
        if (m.period_us < 4000)
            continue;  // too short beside the reader's own wake-up jitter
        SCOPED_TRACE(m.model);
        sim_board board(sim_path(), firmware_path(), m.model);
        ASSERT_TRUE(board.ok()) << board.problem();
        std::uniform_int_distribution<int> pause_us(0, int(m.period_us));
        std::vector<double> arrivals;
        for (int round = 0; round < ROUNDS; ++round) {
            usleep(useconds_t(pause_us(random)));
            double sent = now_us();
            arrivals.push_back(sent + answer_delay_us(board, "J", 1));
        }
        double quarter = off_ticks_us(arrivals, m.period_us, 0.25);
        std::printf("  %-9s a quarter within %8.1f us, half within %8.1f us\n", m.model, quarter,
                    off_ticks_us(arrivals, m.period_us, 0.5));
        EXPECT_LT(quarter, ON_TICK_SHARE * m.period_us);
    }
}

struct burst_case {
    const char *model;
    size_t chunks_at_most;
    size_t full_packet;  // a read of exactly this many bytes must be among them; 0: none
};

// 240 letters answer 240 bytes over some 21 ms of the board's time: the
// 16U2 sends them in a few flushes (at 115200 bit/s it never has 97 waiting),
// the FT232R in 62-byte packets, each read as it comes, and a last short one.
constexpr size_t BURST_LETTERS = 240;
const burst_case BURSTS[] = {
    // model      chunks at most      full packet
    {"uno",       BURST_LETTERS / 8,  0},
    {"ftdi",      BURST_LETTERS / 30, 62},
    {"ftdi-low",  BURST_LETTERS / 3,  0},
};

TEST(bridge_answers, a_long_answer_comes_in_bursts)
{
    std::printf("%zu letters' answers, as read():\n", BURST_LETTERS);
    for (const burst_case &c : BURSTS) {
        SCOPED_TRACE(c.model);
        sim_board board(sim_path(), firmware_path(), c.model);
        ASSERT_TRUE(board.ok()) << board.problem();
        std::string letters;
        while (letters.size() < BURST_LETTERS)
            letters += "IJKLMN";
        letters.resize(BURST_LETTERS);
        board.send(letters);
        std::vector<size_t> chunks;
        size_t got = 0;
        for (size_t chunk; got < BURST_LETTERS && (chunk = read_once(board)) > 0; got += chunk)
            chunks.push_back(chunk);
        size_t largest = chunks.empty() ? 0 : *std::max_element(chunks.begin(), chunks.end());
        std::printf("  %-9s %3zu bytes in %3zu reads, the largest %3zu\n", c.model, got, chunks.size(),
                    largest);
        EXPECT_EQ(got, BURST_LETTERS);
        EXPECT_LE(chunks.size(), c.chunks_at_most);
        if (c.full_packet) {
            EXPECT_NE(std::count(chunks.begin(), chunks.end(), c.full_packet), 0);
        }
    }
}

TEST(bridge_answers, with_an_ftdi_chip_an_analog_line_arrives_whole)
{
    sim_board board(sim_path(), firmware_path(), "ftdi");
    ASSERT_TRUE(board.ok()) << board.problem();
    ASSERT_EQ(board.command("analog 0 2500"), "ok");
    for (int round = 0; round < 5; ++round) {
        board.send("EA0\r\r");
        pollfd in{board.serial_fd(), POLLIN, 0};
        ASSERT_EQ(poll(&in, 1, ANSWER_MS), 1);
        EXPECT_EQ(board.read_bytes(10, 0), "512\r");
    }
}

}  // namespace
