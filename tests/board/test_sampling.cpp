// The firmware's recordings that sample (firmware/recording.md) on the
// simulated board, whose ADC is triggered by timer 1 as the chip's is: the
// channels in their order, the rates, the period on the board's clock, the
// triggers and their pre-trigger share.
#include "recording_fixture.h"

namespace {

class sampling_test : public recording_test {
protected:
    // A recording started with `command` ("RC..." or "RB...", after an
    // optional "RT..." line), to its end frame.
    recording_stream record(const std::string &command, int limit_ms = 5000)
    {
        std::string answer_line = answer(command);
        EXPECT_EQ(answer_line.substr(0, 2), "R+") << command;
        return until_end(limit_ms);
    }

    void set_inputs(const int (&millivolts)[6])
    {
        for (int channel = 0; channel < 6; ++channel)
            set("analog " + std::to_string(channel) + " " + std::to_string(millivolts[channel]));
    }
};

const int LEVELS_MV[6] = {500, 1200, 2000, 2700, 3500, 4600};

TEST_F(sampling_test, each_sample_is_its_channel_in_scan_order)
{
    set_inputs(LEVELS_MV);
    struct mask_case {
        const char *command;
        std::vector<int> channels;
        uint32_t scans;
    };
    const mask_case cases[] = {
        {"RC1,4000,100", {0}, 100},
        {"RC42,4000,100", {1, 3, 5}, 100},
        {"RC63,1880,300", {0, 1, 2, 3, 4, 5}, 300},
        {"RB32,400,1000", {5}, 1000},
        {"RB63,400,170", {0, 1, 2, 3, 4, 5}, 170},
        {"RB12,1016,500", {2, 3}, 500},
    };
    for (const mask_case &c : cases) {
        SCOPED_TRACE(c.command);
        recording_stream stream = record(c.command);
        const std::vector<int16_t> &samples = stream.samples();
        size_t k = c.channels.size();
        ASSERT_EQ(samples.size(), c.scans * k);
        for (size_t s = 0; s < samples.size(); ++s)
            ASSERT_NEAR(samples[s], expected_count(LEVELS_MV[c.channels[s % k]]), 2) << "sample " << s;
        const recording::end_item &end = stream.end();
        EXPECT_EQ(end.reason, wire::END_COUNT);
        EXPECT_EQ(end.dropped, 0);
        EXPECT_EQ(end.trigger, recording::NO_TRIGGER);
        EXPECT_EQ(end.taken, c.scans * k);
    }
}

TEST_F(sampling_test, the_top_continuous_rate_drops_nothing)
{
    set_inputs(LEVELS_MV);
    for (const char *command : {"RC1,1880,8000", "RC63,1880,1400"}) {
        SCOPED_TRACE(command);
        recording_stream stream = record(command, 10000);
        EXPECT_EQ(stream.samples().size(), 8000u + (command[2] == '6' ? 400u : 0u));
        EXPECT_EQ(stream.lost(), 0);
        EXPECT_EQ(stream.end().dropped, 0);
    }
}

TEST_F(sampling_test, samples_follow_the_period_on_the_board_s_clock)
{
    set("analog 0 1000");
    // 0.5 ms a sample, three steps of the input about 10 ms and 21 ms apart
    // on the simulator's clock.
    ASSERT_EQ(answer("RC1,8000,1000"), "R+8000,128");  // half a second: room for a slow host
    set("wait 5");
    std::vector<double> cycles;
    for (const char *step : {"analog 0 4000\ntime\nwait 10", "analog 0 1000\ntime\nwait 21",
                             "analog 0 4000\ntime"}) {
        ASSERT_EQ(board.command(step), "ok");
        std::string reply = board.next_reply();
        cycles.push_back(std::atof(reply.substr(reply.find(' ')).c_str()));
        if (cycles.size() < 3) {
            ASSERT_EQ(board.next_reply(), "ok");
        }
    }
    recording_stream stream = until_end(ANSWER_MS);
    const std::vector<int16_t> &samples = stream.samples();
    std::vector<size_t> changes;
    for (size_t s = 1; s < samples.size(); ++s)
        if ((samples[s] > 512) != (samples[s - 1] > 512))
            changes.push_back(s);
    ASSERT_EQ(changes.size(), 3u);
    for (size_t i = 1; i < changes.size(); ++i)
        EXPECT_NEAR(double(changes[i] - changes[0]), (cycles[i] - cycles[0]) / 8000, 1.0);
}

TEST_F(sampling_test, burst_keeps_its_pre_trigger_share)
{
    struct trigger_case {
        const char *lines;
        size_t channels;     // converted, from A0 on
        size_t samples;
        const char *before;  // simulator commands: the input before the trigger
        const char *after;   // and the step that fires it, 60 ms in
        uint16_t trigger;    // its number among the samples sent
        int low_mv, high_mv; // channel 0's input before and after
    };
    // 8 kS/s, and the top rate with every channel; channel 1, if converted,
    // at 2 V.
    const trigger_case cases[] = {
        {"RTA0r512,100\rRB1,2000,400", 1, 400, "analog 0 1000", "analog 0 4000", 100, 1000, 4000},
        {"RTA0f512,100\rRB1,2000,400", 1, 400, "analog 0 4000", "analog 0 1000", 100, 4000, 1000},
        {"RTA0r512,0\rRB1,2000,400", 1, 400, "analog 0 1000", "analog 0 4000", 0, 1000, 4000},
        {"RTA0r512,400\rRB1,2000,400", 1, 400, "analog 0 1000", "analog 0 4000", 399, 1000, 4000},
        {"RTA0r512,50\rRB3,2000,200", 2, 400, "analog 0 1000", "analog 0 4000", 100, 1000, 4000},
        {"RTA1r300,50\rRB3,2000,200", 2, 400, "analog 1 1000", "analog 1 2000", 101, 1000, 1000},
        {"RTA0r512,50\rRB63,400,170", 6, 1020, "analog 0 1000", "analog 0 4000", 300, 1000, 4000},
        {"RTP2f0,50\rRB1,2000,400", 1, 400, "input 2 1", "input 2 0", 50, 1000, 1000},
        {"RTP8r0,50\rRB1,2000,400", 1, 400, "input 8 0", "input 8 1", 50, 1000, 1000},
    };
    for (const trigger_case &c : cases) {
        SCOPED_TRACE(c.lines);
        set("analog 0 1000");
        set("analog 1 2000");
        set(c.before);
        set("wait 5");
        ASSERT_EQ(answer(c.lines).substr(0, 2), "R+");
        set("wait 60");  // past the pre-trigger share: 400 samples are 50 ms
        set(c.after);
        recording_stream stream = until_end(ANSWER_MS);
        const recording::end_item &end = stream.end();
        const std::vector<int16_t> &samples = stream.samples();
        size_t k = c.channels;
        EXPECT_EQ(end.reason, wire::END_COUNT);
        EXPECT_EQ(end.trigger, c.trigger);
        EXPECT_EQ(end.taken, samples.size());
        ASSERT_EQ(samples.size(), c.samples);
        for (size_t s = 0; s < samples.size(); s += k) {
            int expected = expected_count(s < c.trigger - c.trigger % k ? c.low_mv : c.high_mv);
            ASSERT_NEAR(samples[s], expected, 2) << "sample " << s;
        }
    }
}

TEST_F(sampling_test, the_host_s_bytes_do_not_upset_a_burst_at_the_top_rate)
{
    // Each byte from the host is an interrupt of its own in the middle of
    // the conversions: a result filed late would shift every channel after it.
    set_inputs(LEVELS_MV);
    ASSERT_EQ(answer("RTA0r512,50\rRB63,400,170"), "R+400,16");
    for (int i = 0; i < 20; ++i) {
        board.send("RK\rSA9100\rSBA1\r");
        set("wait 2");
    }
    set("analog 0 4000");
    recording_stream stream = until_end(ANSWER_MS);
    const std::vector<int16_t> &samples = stream.samples();
    ASSERT_EQ(samples.size(), 1020u);
    EXPECT_EQ(stream.end().trigger, 300);
    for (size_t s = 0; s < samples.size(); ++s) {
        int millivolts = s % 6 == 0 ? (s < 300 ? LEVELS_MV[0] : 4000) : LEVELS_MV[s % 6];
        ASSERT_NEAR(samples[s], expected_count(millivolts), 2) << "sample " << s;
    }
}

TEST_F(sampling_test, analog_trigger_needs_the_signal_past_its_hysteresis)
{
    // Level 512: 2.48 V is within the hysteresis below it, 2.0 V past it.
    set("analog 0 2480");
    set("wait 5");
    ASSERT_EQ(answer("RTA0r512,0\rRB1,2000,100"), "R+2000,128");
    play({"wait 10", "analog 0 3000", "wait 10", "analog 0 2000", "wait 10", "analog 0 3000"});
    recording_stream stream = until_end(ANSWER_MS);
    const std::vector<int16_t> &samples = stream.samples();
    ASSERT_EQ(samples.size(), 100u);
    EXPECT_NEAR(samples[0], expected_count(3000), 2);  // the second rise, not the first
    EXPECT_EQ(stream.end().trigger, 0);
}

TEST_F(sampling_test, burst_without_its_trigger_sends_what_its_ring_holds)
{
    set("analog 0 1000");
    ASSERT_EQ(answer("RTA0r512,10\rRB1,2000,100"), "R+2000,128");
    set("wait 50");
    recording::end_item end = stop();
    EXPECT_EQ(end.reason, wire::END_STOPPED);
    EXPECT_EQ(end.trigger, recording::NO_TRIGGER);
    EXPECT_GT(end.taken, 0u);
    EXPECT_LE(end.taken, 1024u);  // the newest scans the ring holds
}

TEST_F(sampling_test, continuous_trigger_is_a_frame_in_the_stream)
{
    set("analog 0 1000");
    set("wait 5");
    ASSERT_EQ(answer("RTA0r512,20\rRC1,4000,300"), "R+4000,128");
    set("wait 20");
    set("analog 0 4000");
    recording_stream stream = until_end(ANSWER_MS);
    const std::vector<int16_t> &samples = stream.samples();
    ASSERT_GE(stream.trigger(), 0);
    size_t at = size_t(stream.trigger());
    ASSERT_GT(at, 20u);
    ASSERT_LT(at, samples.size());
    EXPECT_NEAR(samples[at - 1], expected_count(1000), 2);
    EXPECT_NEAR(samples[at], expected_count(4000), 2);
    // It ends scans - pre after the trigger's scan.
    EXPECT_EQ(samples.size(), at + 300 - 20);
    EXPECT_EQ(stream.end().taken, samples.size());
}

TEST_F(sampling_test, stop_ends_a_continuous_recording_at_once)
{
    set("analog 0 1000");
    ASSERT_EQ(answer("RC1,16000,0"), "R+16000,128");
    set("wait 100");
    board.send("RX\r");
    recording_stream stream = until_end(ANSWER_MS);
    const std::vector<int16_t> &samples = stream.samples();
    const recording::end_item &end = stream.end();
    EXPECT_EQ(end.reason, wire::END_STOPPED);
    EXPECT_EQ(end.taken, samples.size());
    EXPECT_GT(samples.size(), 90u);  // 1 ms a sample
    EXPECT_EQ(stream.lost(), 0);
}

}  // namespace
