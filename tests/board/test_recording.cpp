// The firmware's recordings (firmware/recording.md) on the simulated board:
// the commands' answers and refusals, edge timing, the lease, and the board
// as it was once a recording has ended.
#include "recording_fixture.h"

namespace {

TEST_F(recording_test, version_line_gives_the_limits)
{
    EXPECT_EQ(answer("RV"), "RV1,1024,1880,400");
    EXPECT_EQ(board.collect(SILENCE_MS), "");
}

TEST_F(recording_test, bad_requests_are_refused_and_leave_the_board_idle)
{
    struct refusal_case {
        const char *lines;  // the last one is answered
        const char *answer;
    };
    const refusal_case cases[] = {
        {"RC0,2000,10", "R-1"},         {"RC64,2000,10", "R-1"},     {"RC1,2000", "R-1"},
        {"RC1,2000,10,", "R-1"},        {"RC1,x,10", "R-1"},         {"RC1,,10", "R-1"},
        {"RC1,-2000,10", "R-1"},        {"RC1,4294967296,1", "R-1"}, {"RC1,67108865,1", "R-1"},
        {"RC1,1879,10", "R-2"},         {"RB1,399,10", "R-2"},       {"RC63,1,0", "R-2"},
        {"RB3,400,513", "R-3"},         {"RB1,400,1025", "R-3"},     {"RB1,400,0", "R-3"},
        {"RB63,400,171", "R-3"},        {"RE0,1", "R-1"},            {"RE16,1", "R-1"},
        {"RE1", "R-1"},                 {"RE1,1,1", "R-1"},
        // A trigger that does not parse, on a channel not recorded, or
        // keeping more scans than the recording takes.
        {"RTA6r100,0\rRC1,2000,10", "R-1"}, {"RTP3f0,0\rRB1,400,10", "R-1"},
        {"RTA0x100,0\rRC1,2000,10", "R-1"}, {"RTA0r1024,0\rRC1,2000,10", "R-1"},
        {"RTA0r100\rRC1,2000,10", "R-1"},   {"RTA1r100,0\rRC1,2000,10", "R-1"},
        {"RTA0r100,11\rRB1,400,10", "R-1"},
    };
    for (const refusal_case &c : cases) {
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(answer(c.lines), c.answer);
    }
    // Not started, and nothing else sent: the letters are answered again.
    set("analog 1 1000");
    set("wait 5");
    EXPECT_NEAR(byte_answer("J"), 51, 1);
    EXPECT_EQ(board.collect(SILENCE_MS), "");
}

TEST_F(recording_test, period_is_the_timer_s_nearest_whole_tick)
{
    struct period_case {
        const char *command;
        const char *answer;
    };
    // The smallest timer prescaler whose count fits 16 bits, and the slowest
    // ADC clock whose conversion fits the period.
    const period_case cases[] = {
        {"RC1,1880,1", "R+1880,128"},       {"RC1,65536,1", "R+65536,128"},
        {"RC1,65537,1", "R+65536,128"},     {"RC1,100003,1", "R+100000,128"},
        {"RC1,100004,1", "R+100008,128"},   {"RC1,1234567,1", "R+1234560,128"},
        {"RC1,67108864,1", "R+67108864,128"},
        {"RB1,400,1", "R+400,16"},          {"RB1,583,1", "R+583,16"},
        {"RB1,584,1", "R+584,32"},          {"RB1,1016,1", "R+1016,64"},
        {"RB1,1880,1", "R+1880,128"},
    };
    for (const period_case &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(answer(c.command), c.answer);
        stop();
    }
}

TEST_F(recording_test, one_recording_at_a_time)
{
    EXPECT_EQ(answer("RE15,0"), "R+8,0");
    for (const char *command : {"RC1,2000,10", "RB1,400,10", "RE1,1"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(answer(command), "R-4");
    }
    EXPECT_EQ(answer("RV"), "");  // its answer would fall among the frames
    recording::end_item end = stop();
    EXPECT_EQ(end.reason, wire::END_STOPPED);
    EXPECT_EQ(end.taken, 0u);
    EXPECT_EQ(answer("RE15,0"), "R+8,0");
    EXPECT_EQ(stop().reason, wire::END_STOPPED);
}

TEST_F(recording_test, edges_are_timed_on_each_input)
{
    struct step {
        int pin;
        int level;
        int ms_after;  // until the next step
    };
    const step steps[] = {{8, 0, 3}, {8, 1, 2}, {2, 0, 4}, {2, 1, 1}, {4, 0, 1}, {7, 0, 2}, {4, 1, 1}, {7, 1, 0}};
    ASSERT_EQ(answer("RE15," + std::to_string(std::size(steps))), "R+8,0");
    // Each input changes at the simulated instant the "time" after it gives.
    std::vector<double> cycles;
    for (const step &s : steps) {
        std::string reply = board.command("input " + std::to_string(s.pin) + " " + std::to_string(s.level) +
                                          "\ntime\nwait " + std::to_string(s.ms_after));
        ASSERT_EQ(reply, "ok");
        reply = board.next_reply();
        cycles.push_back(std::atof(reply.substr(reply.find(' ')).c_str()));
        ASSERT_EQ(board.next_reply(), "ok");
    }

    recording_stream stream = until_end(ANSWER_MS, recording::items::edges);
    const std::vector<recording::edge_item> &edges = stream.edges();
    ASSERT_EQ(edges.size(), std::size(steps));
    for (size_t i = 0; i < edges.size(); ++i) {
        SCOPED_TRACE("edge " + std::to_string(i));
        EXPECT_EQ(edges[i].pin, steps[i].pin);
        EXPECT_EQ(edges[i].rising, steps[i].level == 1);
        // Input 8 is captured by the timer itself; 2, 4 and 7 wait for
        // their interrupt.  A lost or doubled turn of the count would be
        // 1024 ticks out.
        double ticks = (cycles[i] - cycles[0]) / wire::EDGE_TICK_CYCLES;
        double within = steps[i].pin == 8 && steps[0].pin == 8 ? 2 : 20;
        EXPECT_NEAR(double(edges[i].ticks - edges[0].ticks), ticks, within);
    }
    EXPECT_EQ(stream.first_edge(), 0);
    EXPECT_EQ(stream.lost(), 0);
    const recording::end_item &end = stream.end();
    EXPECT_EQ(end.reason, wire::END_COUNT);
    EXPECT_EQ(end.dropped, 0);
    EXPECT_EQ(end.trigger, recording::NO_TRIGGER);
    EXPECT_EQ(end.taken, std::size(steps));
}

TEST_F(recording_test, edges_on_inputs_not_asked_for_are_not_timed)
{
    ASSERT_EQ(answer("RE2,0"), "R+8,0");  // input 4 only
    play({"input 2 0", "wait 1", "input 8 0", "wait 1", "input 7 0", "wait 1", "input 4 0", "wait 1", "input 4 1"});
    set("wait 100");  // a partial frame goes out once its first edge is 50 ms old
    board.send("RX\r");
    recording_stream stream = until_end(ANSWER_MS, recording::items::edges);
    const std::vector<recording::edge_item> &edges = stream.edges();
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0].pin, 4);
    EXPECT_FALSE(edges[0].rising);
    EXPECT_GE(edges[1].ticks - edges[0].ticks, 2000u);  // "wait 1" and the interrupt's latency
    EXPECT_LT(edges[1].ticks - edges[0].ticks, 2500u);
    EXPECT_EQ(stream.end().reason, wire::END_STOPPED);
}

TEST_F(recording_test, lease_ends_a_recording_nobody_keeps)
{
    double start = simulated_ms();
    ASSERT_EQ(answer("RE15,0"), "R+8,0");
    recording_stream stream = until_end(5 * wire::LEASE_MS, recording::items::edges);
    double lasted = simulated_ms() - start;
    EXPECT_TRUE(stream.edges().empty());
    EXPECT_EQ(stream.end().reason, wire::END_LEASE);
    EXPECT_GE(lasted, wire::LEASE_MS);
    EXPECT_LT(lasted, wire::LEASE_MS + 500);
}

TEST_F(recording_test, keep_alive_holds_the_lease)
{
    ASSERT_EQ(answer("RE15,0"), "R+8,0");
    // Longer than the lease in all, each keep-alive within it.
    for (int i = 0; i < 3; ++i) {
        set("wait 900");
        board.send("RK\r");
    }
    EXPECT_EQ(board.collect(SILENCE_MS), "");
    EXPECT_EQ(stop().reason, wire::END_STOPPED);
}

TEST_F(recording_test, board_is_as_before_once_a_recording_ends)
{
    board.send("SA9100\rSA350\rSBA1\rSBB1\r");
    let_through(24);
    for (const char *start : {"RE15,0", "RC1,2000,0", "RB3,400,300"}) {
        SCOPED_TRACE(start);
        ASSERT_EQ(answer(start).substr(0, 2), "R+");
        // The letters, "EA" and "EB" are not answered meanwhile; "SA" and
        // "SB" are.
        board.send("J");
        board.send("EA0\r\rEB2\r");
        board.send("SA9200\rSBA0\r");
        let_through(24);
        board.send("SA9100\rSBA1\r");
        let_through(12);
        stop();

        EXPECT_EQ(board.command("pwm 9"), "pwm 9 100 39.2");  // phase-correct again
        EXPECT_EQ(board.command("pwm 3").substr(0, 9), "pwm 3 50 ");
        EXPECT_EQ(board.command("output 10"), "output 10 1");
        EXPECT_EQ(board.command("output 11"), "output 11 1");
        // The background scan runs again: the letters follow the input.
        set("analog 1 4000");
        set("wait 5");
        EXPECT_NEAR(byte_answer("J"), 204, 1);
        set("analog 1 1000");
        set("wait 5");
        EXPECT_NEAR(byte_answer("J"), 51, 1);
        set("analog 0 2500");
        EXPECT_NEAR(std::atoi(analog_line("0").c_str()), 512, 1);
        set("input 2 0");
        EXPECT_EQ(byte_answer("EB2\r"), 0);
        set("input 2 1");
        EXPECT_EQ(board.collect(SILENCE_MS), "");
    }
}

}  // namespace
