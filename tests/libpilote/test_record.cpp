// Recordings against the recording double: the samples and their numbers,
// what the line loses, the triggers, the lease, stop, a cut cable, two
// boards at once, the edges, and requests beyond the limits.
#include "libpilote_fixture.h"

#include "support/scratch_dir.h"

#include <unistd.h>

#include <memory>
#include <string>

using firmware = recording_double::firmware;

namespace {

// Starts recordings on board doubles, reads them back through the library and compares each
// outcome with a known signal, the commands received and the reason the board gave for ending. The
// expected count depends on the channel and on a sample number that runs over all channels, not
// per scan. Most tests follow one path: prepare the double, start, read with read_all, then check
// counts and status. A recording must be started before it is read, and settings of the double
// that shape it are made before the start.
uint16_t signal_value(int channel, int64_t sample) { return uint16_t((sample * 7 + channel * 100) % 1024); }

int64_t ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

TEST(record, continuous_scans_in_order_with_the_boards_period)
{
    opened_board b;
    // The board rounds the period to its timer's tick: the host takes its.
    b.board.set_period_rounding([](uint32_t cycles) { return cycles / 8 * 8 + 8; });
    // The order asked for is not kept: channels come back ascending, in the info and within each
    // scan.
    pilote_request q = request_of({4, 1}, 500, 300);  // recorded as A1, A4
    pilote_recording_info info{};
    ASSERT_EQ(pilote_record_start(b.handle, &q, &info), PILOTE_OK) << pilote_message();
    EXPECT_EQ(info.mode, PILOTE_MODE_CONTINUOUS);
    EXPECT_EQ(info.channel_count, 2);
    EXPECT_EQ(info.channels[0], 1);
    EXPECT_EQ(info.channels[1], 4);
    // 500 scans/s of 2 channels is 1000 conversions/s, or 16000 cycles at 16 MHz. The double makes
    // that 16008 / 8 * 8 + 8 would overshoot again, so the reported period must come from the
    // board's single rounding of 16000.
    EXPECT_DOUBLE_EQ(info.conversion_s, 16008.0 / 16e6);
    EXPECT_DOUBLE_EQ(info.scan_s, 2 * 16008.0 / 16e6);
    // The channels travel as a bit mask, 2 + 16 = 18 for A1 and A4, with the period before
    // rounding and the number of scans.
    EXPECT_NE(b.board.received().find("RC18,16000,300\r"), std::string::npos);

    const read_result r = read_all(b.handle, 2);
    ASSERT_EQ(r.last, PILOTE_OK) << pilote_message();
    ASSERT_EQ(r.counts.size(), 600u);
    EXPECT_EQ(r.first_scan, 0);
    // Even places hold channel 1 and odd ones channel 4. At i = 1 the expected count is 7 + 400 =
    // 407.
    for (size_t i = 0; i < r.counts.size(); ++i)
        ASSERT_EQ(r.counts[i], signal_value(i % 2 ? 4 : 1, int64_t(i))) << i;
    EXPECT_EQ(r.status.scans, 300);
    EXPECT_EQ(r.status.lost, 0);
    EXPECT_EQ(r.status.cut, 0);
    EXPECT_FALSE(b.board.recording());
    int32_t counts = 0;
    EXPECT_EQ(pilote_reading(b.handle, 0, &counts), PILOTE_OK) << "readings again once it has ended";
}

// Frames dropped, damaged or repeated on the line: every value handed out
// is the one sent, the rest are -1 and counted.
TEST(record, a_damaged_line_is_counted_never_misread)
{
    opened_board b;
    // The hook sees each frame with its number and returns the bytes that reach the host; an empty
    // string drops the frame.
    b.board.set_line([](const std::string& frame, int64_t n) {
        if (n == 2)
            return std::string();  // lost
        if (n == 4) {
            std::string damaged = frame;
            // One flipped bit keeps the length, so the damage shows only in the content.
            damaged[10] ^= 0x40;
            return damaged;
        }
        // The second copy must add no samples, or the total would pass 1000 and later values would
        // shift.
        if (n == 6)
            return frame + frame;
        return frame;
    });
    pilote_request q = request_of({0}, 2000, 1000);
    ASSERT_EQ(pilote_record_start(b.handle, &q, nullptr), PILOTE_OK) << pilote_message();
    const read_result r = read_all(b.handle, 1);
    // Full length despite the losses: gaps are filled, so an index is still the sample number.
    ASSERT_EQ(r.counts.size(), 1000u);
    int64_t lost = 0;
    for (size_t i = 0; i < r.counts.size(); ++i) {
        if (r.counts[i] == -1)
            ++lost;
        else
            ASSERT_EQ(r.counts[i], signal_value(0, int64_t(i))) << i;
    }
    EXPECT_EQ(lost, r.status.lost);
    // The bound is 65: one full frame of 64 samples and at least one from the other.
    EXPECT_GE(lost, 2 * 64 - 63) << "two frames' samples lost";
    // Only the altered frame counts as corrupted, neither the dropped one nor the repeat.
    EXPECT_EQ(r.status.corrupted, 1);
}

TEST(record, host_side_trigger_keeps_the_pretrigger_share)
{
    opened_board b;
    b.board.set_trigger_sample(1000);
    pilote_request q = request_of({2}, 2000, 200);
    q.trigger = PILOTE_TRIGGER_RISING;
    q.trigger_channel = 2;
    q.trigger_volts = 2.5;
    // A quarter of 200 scans, so 50 come before the trigger.
    q.pretrigger = 0.25;
    ASSERT_EQ(pilote_record_start(b.handle, &q, nullptr), PILOTE_OK) << pilote_message();
    // 2.5 V becomes 512 of 1024 steps and 2000 conversions/s become 8000 cycles. The final 0 sets
    // no scan count, which is why the host has to end this recording.
    EXPECT_NE(b.board.received().find("RTA2r512,50\rRC4,8000,0\r"), std::string::npos) << b.board.received();
    const read_result r = read_all(b.handle, 1);
    ASSERT_EQ(r.last, PILOTE_OK) << pilote_message();
    ASSERT_EQ(r.counts.size(), 200u);
    // Scan 0 is the trigger, so the 50 scans before it run from -50 to -1.
    EXPECT_EQ(r.first_scan, -50);
    // The trigger is at sample 1000: index 0 is 1000 - 50 = 950 and index 199 is 1149.
    EXPECT_EQ(r.counts[0], signal_value(2, 950));
    EXPECT_EQ(r.counts[50], signal_value(2, 1000));
    EXPECT_EQ(r.counts[199], signal_value(2, 1149));
    EXPECT_EQ(r.status.triggered, 1);
    // Opening the board already sends one stop, so the second is the one that ends the recording.
    EXPECT_GE(b.board.count_of("RX\r"), 2) << "the host ends it: the board would stream on";
    EXPECT_FALSE(b.board.recording());
}

TEST(record, a_trigger_that_never_comes)
{
    opened_board b;
    pilote_request q = request_of({0}, 1000, 100);
    q.trigger = PILOTE_TRIGGER_FALLING;
    q.trigger_pin = 8;
    // Far below the 20 s limit of read_all, so the loop ends on the timeout status and not on its
    // own clock.
    q.trigger_timeout_s = 0.5;
    ASSERT_EQ(pilote_record_start(b.handle, &q, nullptr), PILOTE_OK) << pilote_message();
    const auto t0 = std::chrono::steady_clock::now();
    const read_result r = read_all(b.handle, 1);
    EXPECT_EQ(r.last, PILOTE_TIMEOUT);
    EXPECT_LT(ms_since(t0), 3000);
    EXPECT_TRUE(r.counts.empty());
    EXPECT_FALSE(b.board.recording()) << "the board is idle again";
    int32_t counts = 0;
    EXPECT_EQ(pilote_reading(b.handle, 0, &counts), PILOTE_OK);
}

TEST(record, a_burst_numbered_from_its_boards_trigger)
{
    opened_board b;
    b.board.set_trigger_sample(0);
    pilote_request q = request_of({0, 1}, 20000, 400);  // 40 000 conversions/s
    q.trigger = PILOTE_TRIGGER_RISING;
    q.trigger_channel = 1;
    q.trigger_volts = 1.0;
    q.pretrigger = 0.1;
    pilote_recording_info info{};
    ASSERT_EQ(pilote_record_start(b.handle, &q, &info), PILOTE_OK) << pilote_message();
    // No mode was set by the test; 400 scans of 2 channels are 800 samples, within the 1024 a
    // burst holds.
    EXPECT_EQ(info.mode, PILOTE_MODE_BURST);
    // 1.0 V is 204.8 steps, rounded to 205, and a tenth of 400 scans is 40. The period is 16000000
    // / 40000 = 400 cycles, then come the 400 scans.
    EXPECT_NE(b.board.received().find("RTA1r205,40\rRB3,400,400\r"), std::string::npos) << b.board.received();
    const read_result r = read_all(b.handle, 2);
    ASSERT_EQ(r.counts.size(), 800u);
    EXPECT_EQ(r.first_scan, -40);
    // The signal counts from the first sample kept, even though its scan is numbered -40: sample 1
    // on channel 1 is 7 + 100 = 107.
    EXPECT_EQ(r.counts[1], signal_value(1, 1));
}

TEST(record, the_lease_is_kept_from_the_reads_and_ends_without_them)
{
    opened_board b;
    pilote_request q = request_of({0}, 200, 700);  // 3.5 s
    ASSERT_EQ(pilote_record_start(b.handle, &q, nullptr), PILOTE_OK);
    const read_result r = read_all(b.handle, 1);
    EXPECT_EQ(r.counts.size(), 700u);
    EXPECT_GE(b.board.count_of("RK\r"), 2);
    // The upper bound shows that renewals are spaced out: reads wait at most 100 ms, so one per
    // read could send far more in 3.5 s.
    EXPECT_LE(b.board.count_of("RK\r"), 5);
    // Ended by its scan count, so the lease did not run out on the way.
    EXPECT_EQ(b.board.last_end(), wire::END_COUNT);

    // A program that stops reading: the board ends the recording itself.
    q.scans = 0;
    ASSERT_EQ(pilote_record_start(b.handle, &q, nullptr), PILOTE_OK);
    sleep(3);
    // Checked before the next read, so the ending owes nothing to the host reading again.
    EXPECT_EQ(b.board.last_end(), wire::END_LEASE);
    const read_result rest = read_all(b.handle, 1);
    // 300 scans at 200 per second are 1.5 s of recording, still readable after the board has ended
    // it.
    EXPECT_GE(rest.counts.size(), 300u) << "what came before stays";
    EXPECT_EQ(rest.status.running, 0);
}

TEST(record, stop_keeps_what_came)
{
    opened_board b;
    pilote_request q = request_of({0}, 1000, 0);
    ASSERT_EQ(pilote_record_start(b.handle, &q, nullptr), PILOTE_OK);
    // About 300 samples at 1000 per second; the test asks for 200, leaving room for a slow start.
    usleep(300000);
    ASSERT_EQ(pilote_record_stop(b.handle), PILOTE_OK);
    EXPECT_EQ(b.board.last_end(), wire::END_STOPPED);
    const read_result r = read_all(b.handle, 1);
    EXPECT_GE(r.counts.size(), 200u);
    // The samples must run on from 0 without a gap, since a -1 would fail here.
    for (size_t i = 0; i < r.counts.size(); ++i)
        ASSERT_EQ(r.counts[i], signal_value(0, int64_t(i)));
    EXPECT_EQ(pilote_record_stop(b.handle), PILOTE_OK) << "a second stop is harmless";
}

TEST(record, a_cable_knock_returns_what_came_marked_cut_and_the_board_comes_back)
{
    scratch_dir dir;
    // The handle is opened through a link, so another double can later take the same path.
    const std::string link = dir.path + "/board";
    auto first = std::make_unique<recording_double>();
    ASSERT_EQ(symlink(first->path().c_str(), link.c_str()), 0);
    pilote_board* h = nullptr;
    ASSERT_EQ(pilote_open(link.c_str(), &h), PILOTE_OK) << pilote_message();
    // Gives the handle an output to restore after the board returns.
    ASSERT_EQ(pilote_pwm(h, 5, 77), PILOTE_OK);
    pilote_request q = request_of({0}, 1000, 0);
    ASSERT_EQ(pilote_record_start(h, &q, nullptr), PILOTE_OK);
    int16_t buffer[1000];
    int64_t got = 0;
    int64_t first_scan = 0;
    int64_t total = 0;
    const auto t0 = std::chrono::steady_clock::now();
    // The cable is pulled only after 200 samples, so there is something to cut; the 5 s cap stops
    // a stalled recording from hanging the test.
    while (total < 200 && ms_since(t0) < 5000) {
        ASSERT_EQ(pilote_record_read(h, buffer, 1000, &first_scan, &got, 100), PILOTE_OK);
        total += got;
    }
    first->unplug();
    // The path must vanish with the board, and the name must be free for the second link.
    unlink(link.c_str());
    const read_result r = read_all(h, 1, 5000);
    // A cut is not a read error: the reads stay PILOTE_OK and the status carries the news.
    EXPECT_EQ(r.last, PILOTE_OK);
    EXPECT_EQ(r.status.cut, 1);
    EXPECT_EQ(r.status.running, 0);

    // Plugged in again: the board restarts, and gets its outputs back.
    recording_double second;
    ASSERT_EQ(symlink(second.path().c_str(), link.c_str()), 0);
    int32_t counts = 0;
    const auto t1 = std::chrono::steady_clock::now();
    // Readings may fail while the board comes back, so they are retried for up to 8 s.
    while (pilote_reading(h, 0, &counts) != PILOTE_OK && ms_since(t1) < 8000)
        usleep(50000);
    EXPECT_EQ(pilote_reading(h, 0, &counts), PILOTE_OK);
    // Pin 5 at 77, set before the cut, reaches the new double without another call to pilote_pwm.
    EXPECT_TRUE(second.saw("SA577\r", 1000));
    ASSERT_EQ(pilote_record_start(h, &q, nullptr), PILOTE_OK) << "records again";
    // The request has no scan count, so the handle is closed with the recording not yet stopped by
    // the test.
    pilote_close(h);
}

TEST(record, two_boards_at_once)
{
    opened_board one;
    opened_board two;
    // A falling signal tells the boards apart: at the same index it never equals the rising one,
    // as 7i and 1023 - i differ by an odd number modulo 1024.
    two.board.set_signal([](int, int64_t sample) { return uint16_t(1023 - sample % 1024); });
    pilote_request q = request_of({0}, 1000, 500);
    ASSERT_EQ(pilote_record_start(one.handle, &q, nullptr), PILOTE_OK);
    ASSERT_EQ(pilote_record_start(two.handle, &q, nullptr), PILOTE_OK);
    std::vector<int16_t> a, b;
    int16_t buffer[100];
    const auto t0 = std::chrono::steady_clock::now();
    // Short waits in turn keep one board from holding up the other, and the loop goes on until
    // both have 500 samples.
    while ((a.size() < 500 || b.size() < 500) && ms_since(t0) < 10000) {
        int64_t got = 0, first = 0;
        ASSERT_EQ(pilote_record_read(one.handle, buffer, 100, &first, &got, 10), PILOTE_OK);
        a.insert(a.end(), buffer, buffer + got);
        ASSERT_EQ(pilote_record_read(two.handle, buffer, 100, &first, &got, 10), PILOTE_OK);
        b.insert(b.end(), buffer, buffer + got);
    }
    ASSERT_EQ(a.size(), 500u);
    ASSERT_EQ(b.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(a[size_t(i)], signal_value(0, i));
        ASSERT_EQ(b[size_t(i)], 1023 - i);
    }
}

TEST(record, edges_timed_by_the_board)
{
    opened_board b;
    std::vector<recording::edge_item> edges;
    // Even edges fall on pin 2 and odd ones rise on pin 8. Ticks pass 65535 from i = 4 (82004), so
    // times must hold beyond 16 bits.
    for (uint32_t i = 0; i < 20; ++i)
        edges.push_back({uint8_t(i % 2 ? 8 : 2), i % 2 == 1, 2000 + i * 20001});  // 10 ms apart
    b.board.set_edges(edges);
    const int32_t pins[] = {8, 2};
    ASSERT_EQ(pilote_edges_start(b.handle, pins, 2, 20), PILOTE_OK) << pilote_message();
    EXPECT_NE(b.board.received().find("RE9,20\r"), std::string::npos);
    std::vector<pilote_edge> got_edges;
    // Room for 8 edges makes the 20 take at least three reads.
    pilote_edge buffer[8];
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        int64_t got = 0;
        ASSERT_EQ(pilote_edges_read(b.handle, buffer, 8, &got, 100), PILOTE_OK);
        got_edges.insert(got_edges.end(), buffer, buffer + got);
        pilote_recording_status s{};
        pilote_record_status(b.handle, &s);
        // As in read_all, the end is a stopped recording and an empty read; the 5 s cap covers one
        // that never stops.
        if ((!s.running && got == 0) || ms_since(t0) > 5000)
            break;
    }
    ASSERT_EQ(got_edges.size(), 20u);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(got_edges[i].pin, edges[i].pin);
        EXPECT_EQ(got_edges[i].rising, edges[i].rising ? 1 : 0);
        // A tick is half a microsecond: edge 0 at 2000 ticks is 1 ms, edge 1 at 22001 is 11.0005
        // ms.
        EXPECT_DOUBLE_EQ(got_edges[i].time_s, edges[i].ticks * 0.5e-6);
    }
}

TEST(record, requests_beyond_the_limits_or_out_of_range)
{
    opened_board b;
    setenv("LC_ALL", "C", 1);
    const size_t before = b.board.received().size();
    pilote_request fast = request_of({0}, 20000, 2000);  // more than a burst holds
    pilote_request too_fast = request_of({0, 1}, 5000, 0);
    // Forced, so that 2 * 5000 = 10000 conversions/s is judged against the continuous limit and
    // not as a burst.
    too_fast.mode = PILOTE_MODE_CONTINUOUS;
    pilote_request twice = request_of({1, 1}, 100, 10);
    pilote_request none = request_of({0}, 100, 10);
    none.channel_count = 0;
    pilote_request rate = request_of({0}, -1, 10);
    pilote_request pre = request_of({0}, 100, 10);
    pre.trigger = PILOTE_TRIGGER_RISING;
    pre.trigger_channel = 0;
    pre.pretrigger = 1.5;
    pilote_request not_recorded = request_of({0}, 100, 10);
    not_recorded.trigger = PILOTE_TRIGGER_RISING;
    not_recorded.trigger_channel = 3;
    pilote_request level = request_of({0}, 100, 10);
    level.trigger = PILOTE_TRIGGER_RISING;
    level.trigger_channel = 0;
    level.trigger_volts = 5.5;
    const struct {
        const char* what;
        // The rows refer to the requests above, which must stay alive until the loop is done.
        const pilote_request& q;
        pilote_status status;
        const char* said;
    } cases[] = {
        {"a burst beyond the memory", fast, PILOTE_LIMITS, "1024"},
        {"continuous beyond the line", too_fast, PILOTE_LIMITS, "at most"},
        {"a channel twice", twice, PILOTE_ARGUMENT, "twice"},
        {"no channel", none, PILOTE_ARGUMENT, "1 to 6"},
        {"a negative rate", rate, PILOTE_ARGUMENT, "rate"},
        {"pre-trigger 150 %", pre, PILOTE_ARGUMENT, "pre-trigger"},
        {"a trigger on a channel not recorded", not_recorded, PILOTE_ARGUMENT, "recorded"},
        {"a level above 5 V", level, PILOTE_ARGUMENT, "5 V"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pilote_record_start(b.handle, &c.q, nullptr), c.status) << c.what;
        EXPECT_NE(std::string(pilote_message()).find(c.said), std::string::npos) << c.what << ": " << pilote_message();
    }
    unsetenv("LC_ALL");
    // The search begins at the earlier length and rules out the two start commands only, not other
    // traffic.
    EXPECT_EQ(b.board.received().find("RC", before), std::string::npos);
    EXPECT_EQ(b.board.received().find("RB", before), std::string::npos);
    const int32_t bad_pins[] = {3};
    EXPECT_EQ(pilote_edges_start(b.handle, bad_pins, 1, 1), PILOTE_ARGUMENT);
    int16_t counts[1];
    int64_t got = 0;
    // The refused starts leave no recording behind, so a read is a state error and not an empty
    // success.
    EXPECT_EQ(pilote_record_read(b.handle, counts, 1, nullptr, &got, 0), PILOTE_STATE);
}

TEST(record, a_firmware_without_recordings_is_told_within_a_second)
{
    opened_board b(firmware::no_recording);
    int32_t counts = 0;
    EXPECT_EQ(pilote_reading(b.handle, 0, &counts), PILOTE_OK) << "its readings work";
    pilote_request q = request_of({0}, 100, 10);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(pilote_record_start(b.handle, &q, nullptr), PILOTE_NO_RECORDING);
    // The refusal has to come quickly, without waiting out a long silence.
    EXPECT_LT(ms_since(t0), 1000);
    EXPECT_NE(std::string(pilote_message()).find("pilote-diag --flash"), std::string::npos);
    pilote_limits limits{};
    EXPECT_EQ(pilote_limits_of(b.handle, &limits), PILOTE_NO_RECORDING);
    EXPECT_EQ(pilote_reading(b.handle, 0, &counts), PILOTE_OK) << "still usable";
}

TEST(record, the_blocking_form)
{
    opened_board b;
    pilote_request q = request_of({0, 5}, 1000, 250);
    std::vector<int16_t> counts(500);
    // The -7 shows that the call really writes the first scan number, which is 0 here.
    int64_t got = 0, first = -7;
    pilote_recording_info info{};
    // The capacity is 250 scans, which take 500 values with 2 channels.
    ASSERT_EQ(pilote_record(b.handle, &q, &info, counts.data(), 250, &first, &got), PILOTE_OK) << pilote_message();
    EXPECT_EQ(got, 250);
    EXPECT_EQ(first, 0);
    // Index 499 is odd, so it is channel 5: (3493 + 500) % 1024 = 921.
    EXPECT_EQ(counts[499], signal_value(5, 499));
    pilote_limits limits{};
    ASSERT_EQ(pilote_limits_of(b.handle, &limits), PILOTE_OK);
    EXPECT_EQ(limits.burst_samples, 1024);
    EXPECT_EQ(limits.clock_hz, 16000000);
}
