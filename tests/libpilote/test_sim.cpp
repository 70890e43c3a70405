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

class sim_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(board.ok()) << board.problem();
        ASSERT_EQ(pilote_open(board.path().c_str(), &handle), PILOTE_OK) << pilote_message();
    }
    void TearDown() override { pilote_close(handle); }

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
    EXPECT_EQ(counts, 512);
    int32_t level = -1;
    ASSERT_EQ(pilote_input(handle, 4, &level), PILOTE_OK);
    EXPECT_EQ(level, 0);
    ASSERT_EQ(pilote_input(handle, 8, &level), PILOTE_OK);
    EXPECT_EQ(level, 1);
    ASSERT_EQ(pilote_pwm(handle, 9, 64), PILOTE_OK);
    ASSERT_EQ(pilote_output(handle, 12, 1), PILOTE_OK);
    set("wait 20");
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
    ASSERT_EQ(pilote_edges_start(handle, pins, 2, 6), PILOTE_OK) << pilote_message();
    struct step {
        int pin;
        int level;
        int ms_after;
    };
    const step steps[] = {{8, 0, 3}, {8, 1, 2}, {2, 0, 4}, {2, 1, 1}, {8, 0, 5}, {8, 1, 0}};
    // Each input changes at the simulated instant the "time" after it
    // gives: the three commands run back to back in the board's time.
    std::vector<double> cycles;
    for (const step& s : steps) {
        ASSERT_EQ(board.command("input " + std::to_string(s.pin) + " " + std::to_string(s.level) +
                                "\ntime\nwait " + std::to_string(s.ms_after)),
                  "ok");
        const std::string reply = board.next_reply();
        cycles.push_back(std::atof(reply.substr(reply.find(' ')).c_str()));
        ASSERT_EQ(board.next_reply(), "ok");
    }
    std::vector<pilote_edge> edges;
    pilote_edge buffer[4];
    for (int i = 0; i < 100 && edges.size() < 6; ++i) {
        int64_t got = 0;
        ASSERT_EQ(pilote_edges_read(handle, buffer, 4, &got, 100), PILOTE_OK) << pilote_message();
        edges.insert(edges.end(), buffer, buffer + got);
    }
    ASSERT_EQ(edges.size(), 6u);
    for (size_t i = 0; i < edges.size(); ++i) {
        EXPECT_EQ(edges[i].pin, steps[i].pin) << i;
        EXPECT_EQ(edges[i].rising, steps[i].level) << i;
        // The simulator's own clock, against the board's: within 20 ticks
        // of 0.5 us (the pin-change interrupt's latency for input 2).
        EXPECT_NEAR(edges[i].time_s - edges[0].time_s, (cycles[i] - cycles[0]) / 16e6, 10e-6) << i;
    }
    pilote_recording_status status{};
    for (int i = 0; i < 50; ++i) {
        int64_t got = 0;
        ASSERT_EQ(pilote_edges_read(handle, buffer, 4, &got, 100), PILOTE_OK);
        ASSERT_EQ(pilote_record_status(handle, &status), PILOTE_OK);
        if (!status.running)
            break;
    }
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
    std::vector<pilote_edge> edges;
    pilote_edge buffer[4];
    for (int i = 0; i < 50 && edges.size() < 2; ++i) {
        int64_t got = 0;
        ASSERT_EQ(pilote_edges_read(handle, buffer, 4, &got, 100), PILOTE_OK);
        edges.insert(edges.end(), buffer, buffer + got);
    }
    EXPECT_EQ(edges.size(), 2u);
    set("unplug");
    pilote_recording_status status{};
    for (int i = 0; i < 50; ++i) {
        int64_t got = 0;
        ASSERT_EQ(pilote_edges_read(handle, buffer, 4, &got, 100), PILOTE_OK);
        ASSERT_EQ(pilote_record_status(handle, &status), PILOTE_OK);
        if (!status.running)
            break;
    }
    EXPECT_EQ(status.running, 0);
    EXPECT_EQ(status.cut, 1);
}
