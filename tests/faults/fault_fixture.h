// A misbehaving board on port 0: helpers to time each call, to feed answers
// from another thread while the library waits, and to wait until bytes are
// really waiting on the library's side of the line.
#pragma once

#include "support/board_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Bounds for a call, in milliseconds: generous, since a loaded machine may
// stretch them; what they catch is a call that never returns.
constexpr double AT_ONCE_MS = 300;       // eb with a byte waiting, sa, sb, a letter
constexpr double LINE_LIMIT_MIN_MS = 990; // a silent board costs just over 1000 ms...
constexpr double LINE_LIMIT_MAX_MS = 3000; // ...and never a hang
constexpr double FLOOD_MAX_MS = 3000;    // drain gives up after 1 s, then one more line
constexpr int32_t FLOOD_BACKLOG = 2048; // bytes; a pseudo-terminal holds 4096
constexpr char QUIET_MARK = '#';        // sent by until_quiet(); no test's noise or flood holds it

struct piece {
    std::string bytes;
    int after_ms;  // delay before this piece
};

// A call that has not returned after this long never will: the watchdog
// ends the test program with a message instead of leaving it hanging.
constexpr auto HUNG_CALL = std::chrono::seconds(15);
constexpr auto HUNG_TEST = std::chrono::seconds(90);

class fault_test : public board_test {
protected:
    void SetUp() override
    {
        board_test::SetUp();
        test_deadline_ = std::chrono::steady_clock::now() + HUNG_TEST;
        watchdog_ = std::thread([this] { watch(); });
    }

    void TearDown() override
    {
        stop_feeders();
        board_test::TearDown();
        watching_ = false;
        watchdog_.join();
    }

    // Runs f and returns its result with the time it took.
    template <typename F>
    auto timed(F f)
    {
        const auto t0 = std::chrono::steady_clock::now();
        call_deadline_ = (t0 + HUNG_CALL).time_since_epoch().count();
        auto r = f();
        call_deadline_ = 0;
        const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
        return std::make_pair(r, d.count());
    }

    // Once the library has sent `after` bytes (counted from now), sends the
    // pieces one by one with their delays, from a thread of its own.
    void feed(size_t after, std::vector<piece> pieces)
    {
        const size_t start = board.received().size();
        feeders_.emplace_back([this, start, after, pieces = std::move(pieces)] {
            board.received(start + after, 2000);
            auto due = std::chrono::steady_clock::now();
            for (const piece& p : pieces) {
                due += std::chrono::milliseconds(p.after_ms);
                while (!stop_ && std::chrono::steady_clock::now() < due)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (stop_)
                    return;
                board.send(p.bytes);
            }
        });
    }

    // A thread that writes chunk after chunk as fast as the line takes them,
    // until the test ends or stop_feeders() is called. It keeps the backlog
    // on the library's side below what the line holds, so that a write of
    // the double never waits for a library that has stopped reading.
    void flood(std::string chunk)
    {
        EXPECT_EQ(chunk.find(QUIET_MARK), std::string::npos) << "a flood must not hold the quiet mark";
        feeders_.emplace_back([this, chunk = std::move(chunk)] {
            while (!stop_) {
                if (port_available(BOARD_PORT) < FLOOD_BACKLOG)
                    board.send(chunk);
                else
                    std::this_thread::yield();
            }
        });
    }

    // Stops the floods, and lets the feeders finish their pieces.
    void stop_feeders()
    {
        stop_ = true;
        join_feeders();
    }

    // Waits for every feeder to end of itself. Its last bytes may still be
    // crossing the line: a test that needs them waiting waits for their
    // number (waiting()), or for the line to go quiet (until_quiet()).
    void join_feeders()
    {
        for (std::thread& t : feeders_)
            t.join();
        feeders_.clear();
        stop_ = false;
    }

    // Waits until the line is quiet, as it is once a board has stopped
    // sending: every byte sent so far has come and has been read off port 0.
    // A pseudo-terminal moves a write to the slave side in the background,
    // and on a loaded machine a flood's tail can arrive long after the
    // writer stopped, so no delay can stand for this: the double sends a
    // mark after everything else, and the line is quiet once it has come.
    bool until_quiet(int wait_ms = 5000)
    {
        board.send(std::string(1, QUIET_MARK));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            unsigned char byte;
            if (port_read(BOARD_PORT, &byte, 1) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else if (byte == QUIET_MARK)
                return true;
        }
        return false;
    }

    // Waits until at least n bytes are waiting on port 0 (the line delivers
    // a master's write a little later on the slave side).
    bool waiting(int32_t n, int wait_ms = 1000)
    {
        for (int i = 0; i < wait_ms; ++i) {
            if (port_available(BOARD_PORT) >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    void watch()
    {
        while (watching_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto now = std::chrono::steady_clock::now();
            const auto call = call_deadline_.load();
            if ((call != 0 && now.time_since_epoch().count() > call) || now > test_deadline_) {
                const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
                std::fprintf(stderr, "%s.%s: a call into the library never returned\n",
                             test->test_suite_name(), test->name());
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }

    std::vector<std::thread> feeders_;
    std::atomic<bool> stop_{false};
    std::thread watchdog_;
    std::atomic<bool> watching_{true};
    std::atomic<std::chrono::steady_clock::rep> call_deadline_{0};
    std::chrono::steady_clock::time_point test_deadline_;
};

// The text a line of received bytes must read as: NUL bytes dropped, and in
// pilote16 the bytes 0x80-0xFF sign-extended to the units 0xFF80-0xFFFF.
inline text line_of(const std::string& received)
{
    text t;
    for (unsigned char b : received) {
        if (b == 0)
            continue;
        const unsigned unit = text_width == 16 && b >= 0x80 ? 0xFF00u | b : b;
        t += static_cast<text_char>(unit);
    }
    return t;
}
