// libpilote on the simulated board running the real firmware: the channel
// operations, the firmware's limits, edge timing against the simulator's
// clock, and a cable pulled during a recording.
#include "pilote.h"
#include "sim_board.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Reads edges until `want` have come or the recording has ended (5 s at
// most); the status as it then is.
std::vector<pilote_edge> edges_until(pilote_board* handle, size_t want, pilote_recording_status* status)
{
    // The loop tests the size before each read, and a read can bring four edges, so the result may
    // exceed `want` by up to three: with 1 edge held and `want` 2, a read of 4 returns 5.
    std::vector<pilote_edge> edges;
    pilote_edge buffer[4];
    for (int i = 0; i < 50 && edges.size() < want; ++i) {
        int64_t got = 0;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(pilote_edges_read(handle, buffer, 4, &got, 100), PILOTE_OK) << pilote_message();
        edges.insert(edges.end(), buffer, buffer + got);
        EXPECT_EQ(pilote_record_status(handle, status), PILOTE_OK);
        if (!status->running)
            break;
    }
    return edges;
}

// GoogleTest builds a new fixture for each test, so a changed input or a pulled cable does not
// carry over to the next one.
class sim_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body but not TearDown, which is why handle starts as
        // null.
        ASSERT_TRUE(board.ok()) << board.problem();
        ASSERT_EQ(pilote_open(board.path().c_str(), &handle), PILOTE_OK) << pilote_message();
    }
    // TearDown runs before the members are destroyed, so the handle is closed while the simulated
    // board still exists.
    void TearDown() override { pilote_close(handle); }

    // A failed assertion here returns from set alone; the calling test is marked failed but goes
    // on.
    void set(const std::string& line) { ASSERT_EQ(board.command(line), "ok") << line; }

    sim_board board{sim_path(), firmware_path()};
    pilote_board* handle = nullptr;
};

}  // namespace

TEST_F(sim_test, channels_on_the_firmware)
{
    set("analog 2 2500");
    set("input 4 0");
    int32_t counts = -1;
    ASSERT_EQ(pilote_reading(handle, 2, &counts), PILOTE_OK) << pilote_message();
    // 2500 mV on a 5000 mV scale of 1024 counts: 2500 * 1024 / 5000 = 512.
    EXPECT_EQ(counts, 512);
    int32_t level = -1;
    ASSERT_EQ(pilote_input(handle, 4, &level), PILOTE_OK);
    EXPECT_EQ(level, 0);
    // The test has given input 8 no level; left alone, it reads 1.
    ASSERT_EQ(pilote_input(handle, 8, &level), PILOTE_OK);
    EXPECT_EQ(level, 1);
    ASSERT_EQ(pilote_pwm(handle, 9, 64), PILOTE_OK);
    ASSERT_EQ(pilote_output(handle, 12, 1), PILOTE_OK);
    set("wait 20");
    // rfind from position 0 is a prefix test, as the reply carries more after the duty; the
    // trailing blank keeps 640 from passing as 64.
    EXPECT_EQ(board.command("pwm 9").rfind("pwm 9 64 ", 0), 0u);
    EXPECT_EQ(board.command("output 12"), "output 12 1");

    pilote_limits limits{};
    ASSERT_EQ(pilote_limits_of(handle, &limits), PILOTE_OK) << pilote_message();
    EXPECT_EQ(limits.version, 1);
    EXPECT_EQ(limits.burst_samples, 1024);
    EXPECT_GT(limits.continuous_min_cycles, limits.burst_min_cycles);
}

TEST_F(sim_test, edges_timed_by_the_firmware)
{
    const int32_t pins[] = {8, 2};
    // The count of 6 matches the steps below: the recording has to end by itself after the last
    // one, since nothing here stops it.
    ASSERT_EQ(pilote_edges_start(handle, pins, 2, 6), PILOTE_OK) << pilote_message();
    struct step {
        int pin;
        int level;
        int ms_after;
    };
    // Each step reverses its input's previous level, so six steps make six edges; a repeated level
    // would make none and the count would not be reached.
    const step steps[] = {{8, 0, 3}, {8, 1, 2}, {2, 0, 4}, {2, 1, 1}, {8, 0, 5}, {8, 1, 0}};
    // Each input changes at the simulated instant the "time" after it
    // gives: the three commands run back to back in the board's time.
    std::vector<double> cycles;
    for (const step& s : steps) {
        ASSERT_EQ(board.command("input " + std::to_string(s.pin) + " " + std::to_string(s.level) +
                                "\ntime\nwait " + std::to_string(s.ms_after)),
                  "ok");
        // command() gave the reply to "input"; those to "time" and "wait" follow in that order and
        // must both be taken, or the next step would read a stale one.
        const std::string reply = board.next_reply();
        cycles.push_back(std::atof(reply.substr(reply.find(' ')).c_str()));
        ASSERT_EQ(board.next_reply(), "ok");
    }
    pilote_recording_status status{};
    const std::vector<pilote_edge> edges = edges_until(handle, 6, &status);
    ASSERT_EQ(edges.size(), 6u);
    for (size_t i = 0; i < edges.size(); ++i) {
        EXPECT_EQ(edges[i].pin, steps[i].pin) << i;
        EXPECT_EQ(edges[i].rising, steps[i].level) << i;
        // The simulator's own clock, against the board's: within 20 ticks
        // of 0.5 us (the pin-change interrupt's latency for input 2).
        EXPECT_NEAR(edges[i].time_s - edges[0].time_s, (cycles[i] - cycles[0]) / 16e6, 10e-6) << i;
    }
    // More edges than can come: the call returns when the recording ends, or at its time limit.
    edges_until(handle, 1000000, &status);
    EXPECT_EQ(status.running, 0) << "the end frame came";
    EXPECT_EQ(status.lost, 0);
    int32_t counts = 0;
    EXPECT_EQ(pilote_reading(handle, 0, &counts), PILOTE_OK) << "the board reads again after the count";
}

TEST_F(sim_test, a_pulled_cable_cuts_the_recording)
{
    const int32_t pins[] = {7};
    ASSERT_EQ(pilote_edges_start(handle, pins, 1, 0), PILOTE_OK) << pilote_message();
    set("input 7 0");
    set("wait 2");
    set("input 7 1");
    pilote_recording_status status{};
    const std::vector<pilote_edge> edges = edges_until(handle, 2, &status);
    EXPECT_EQ(edges.size(), 2u);
    set("unplug");
    // edges_until expects PILOTE_OK from each read, so the cut has to show in the status and not
    // as a read error.
    edges_until(handle, 1000000, &status);
    EXPECT_EQ(status.running, 0);
    EXPECT_EQ(status.cut, 1);
}

namespace {

// Reads a whole recording; the scans, and the status at its end.
std::vector<int16_t> read_recording(pilote_board* handle, int channels, int64_t* first_scan,
                                    pilote_recording_status* status)
{
    std::vector<int16_t> all;
    // 1200 divides evenly by the 1 and 3 channels used here, so a full read is whole scans: 400 of
    // three channels.
    int16_t buffer[1200];
    bool first = true;
    for (int i = 0; i < 400; ++i) {
        int64_t got = 0, at = 0;
        if (pilote_record_read(handle, buffer, 1200 / channels, &at, &got, 100) != PILOTE_OK) {
            ADD_FAILURE() << pilote_message();
            break;
        }
        // Only the first read that brings scans sets the start; if none does, the caller's initial
        // value stays.
        if (got > 0 && first) {
            *first_scan = at;
            first = false;
        }
        // got counts scans, not samples: 100 scans of 3 channels are 300 values.
        all.insert(all.end(), buffer, buffer + got * channels);
        pilote_record_status(handle, status);
        // A recording may have stopped with scans still to be read, so the loop also asks for an
        // empty read before it ends.
        if (!status->running && got == 0)
            break;
    }
    return all;
}

}  // namespace

TEST_F(sim_test, continuous_and_burst_read_the_voltages_played)
{
    const int millivolts[] = {500, 2000, 4500};
    for (int c = 0; c < 3; ++c)
        set("analog " + std::to_string(c) + " " + std::to_string(millivolts[c]));
    pilote_request q;
    pilote_request_init(&q);
    q.channel_count = 3;
    // The channels are requested out of order, yet the check below expects input 0, 1, 2 within
    // each scan.
    q.channels[0] = 2;
    q.channels[1] = 0;
    q.channels[2] = 1;
    const struct {
        const char* what;
        double rate_hz;
        int64_t scans;
        int32_t mode;
    } cases[] = {
        {"continuous", 1000, 300, PILOTE_MODE_CONTINUOUS},
        {"burst", 13000, 300, PILOTE_MODE_BURST},  // 39 000 conversions a second
    };
    for (const auto& c : cases) {
        q.rate_hz = c.rate_hz;
        q.scans = c.scans;
        q.mode = c.mode;
        pilote_recording_info info{};
        ASSERT_EQ(pilote_record_start(handle, &q, &info), PILOTE_OK) << c.what << ": " << pilote_message();
        int64_t first = -1;
        pilote_recording_status status{};
        const std::vector<int16_t> counts = read_recording(handle, 3, &first, &status);
        ASSERT_EQ(counts.size(), size_t(3 * c.scans)) << c.what;
        EXPECT_EQ(first, 0) << c.what;
        EXPECT_EQ(status.lost, 0) << c.what;
        // A burst's faster converter clock costs a few counts of accuracy.
        const int within = info.adc_prescaler == 128 ? 1 : 6;
        // The expected counts, by integer division, are 102, 409 and 921 for 500, 2000 and 4500
        // mV.
        for (size_t i = 0; i < counts.size(); ++i)
            ASSERT_NEAR(counts[i], millivolts[i % 3] * 1024 / 5000, within) << c.what << " sample " << i;
    }
}

TEST_F(sim_test, host_trigger_on_a_played_sine)
{
    set("wave 0 sine 20 2.5 2.0");
    pilote_request q;
    pilote_request_init(&q);
    q.channels[0] = 0;
    q.rate_hz = 2000;
    q.scans = 400;
    q.trigger = PILOTE_TRIGGER_RISING;
    q.trigger_channel = 0;
    q.trigger_volts = 3.0;
    q.pretrigger = 0.25;
    q.trigger_timeout_s = 5;
    ASSERT_EQ(pilote_record_start(handle, &q, nullptr), PILOTE_OK) << pilote_message();
    int64_t first = 0;
    pilote_recording_status status{};
    const std::vector<int16_t> counts = read_recording(handle, 1, &first, &status);
    ASSERT_EQ(counts.size(), 400u);
    // A pretrigger of 0.25 of 400 scans puts 100 before the trigger, so scans number from -100 and
    // the trigger's own is at index 100.
    EXPECT_EQ(first, -100);
    EXPECT_EQ(status.triggered, 1);
    // 3.0 V is 614 counts, rounded down from 614.4.
    const int level = 3000 * 1024 / 5000;
    // Below the level before the trigger's scan, at or above it from there.
    EXPECT_LT(counts[99], level);
    // One count of slack for the conversion at the crossing.
    EXPECT_GE(counts[100], level - 1);
    // Ten scans at 2000 Hz are 5 ms.
    EXPECT_GT(counts[110], counts[100]) << "rising";
}
