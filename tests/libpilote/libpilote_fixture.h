// A handle on a recording board double, opened and closed with the test.
#pragma once

#include "pilote.h"
#include "support/recording_double.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

// Gives a test an open handle on a simulated board and reads a recording from it to the end. A
// request from request_of is started on the handle by the test, then read_all gathers the counts
// and leaves the last status to check.
struct opened_board {
    recording_double board;
    pilote_board* handle = nullptr;

    explicit opened_board(recording_double::firmware kind = recording_double::firmware::records) : board(kind)
    {
        EXPECT_EQ(pilote_open(board.path().c_str(), &handle), PILOTE_OK) << pilote_message();
    }
    // This body runs before the members are destroyed, so the handle closes while the double still
    // exists.
    ~opened_board() { pilote_close(handle); }
};

struct read_result {
    std::vector<int16_t> counts;
    int64_t first_scan = 0;
    pilote_recording_status status{};
    pilote_status last = PILOTE_OK;
};

// Reads until the recording ends (or the limit), as a caller's loop does.
inline read_result read_all(pilote_board* handle, int channels, int limit_ms = 20000)
{
    read_result r;
    int16_t buffer[600];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    bool first = true;
    while (std::chrono::steady_clock::now() < until) {
        int64_t got = 0;
        int64_t first_scan = 0;
        // Capacity is in scans: with 2 channels, 300 scans fill the 600 values.
        r.last = pilote_record_read(handle, buffer, 600 / channels, &first_scan, &got, 100);
        if (r.last != PILOTE_OK)
            break;
        if (got > 0 && first) {
            r.first_scan = first_scan;
            first = false;
        }
        r.counts.insert(r.counts.end(), buffer, buffer + got * channels);
        pilote_record_status(handle, &r.status);
        // Values may still be waiting once the recording has stopped, so an empty read is needed
        // too.
        if (!r.status.running && got == 0)
            break;
    }
    // A failed read leaves the loop before its status call.
    pilote_record_status(handle, &r.status);
    return r;
}

inline pilote_request request_of(std::initializer_list<int32_t> channels, double rate_hz, int64_t scans)
{
    pilote_request q;
    pilote_request_init(&q);
    q.channel_count = int32_t(channels.size());
    int i = 0;
    for (int32_t c : channels)
        q.channels[i++] = c;
    q.rate_hz = rate_hz;
    q.scans = scans;
    return q;
}
