// A board double opened as port 0, as the start-up opens the board's device.
#pragma once

#include "support/board_double.h"

#include "lifecycle/scan.h"
#include "link/board.h"
#include "link/port.h"

#include <gtest/gtest.h>

#include <string>

class board_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ports_init();
        const text device(board.path().begin(), board.path().end());
        ASSERT_GT(open_line(BOARD_PORT, device.c_str()), 0) << board.path();
    }
    void TearDown() override { ports_end(); }

    // The bytes the library sent, once at least `count` have arrived.
    std::string sent(size_t count, int wait_ms = 500) { return board.received(count, wait_ms); }

    board_double board;
};

// A text of the build from ASCII or byte-valued characters.
inline text to_text(const std::string& s)
{
    text t;
    for (unsigned char c : s)
        t += static_cast<text_char>(c);
    return t;
}

// The units of a text as bytes (each unit at most 0xFF), for comparisons.
inline std::string units(const text& t)
{
    std::string s;
    for (text_char c : t)
        s += static_cast<char>(c);
    return s;
}
