// A board double opened as port 0, as the start-up opens the board's device.
#pragma once

#include "support/board_double.h"
#include "support/text_units.h"

#include "lifecycle/scan.h"
#include "link/board.h"
#include "link/port.h"
#include "link/reconnect.h"

#include <gtest/gtest.h>

#include <string>

class board_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ports_init();
        board_line_init();
        const text device(board.path().begin(), board.path().end());
        ASSERT_GT(open_line(BOARD_PORT, device.c_str()), 0) << board.path();
    }
    void TearDown() override { ports_end(); }

    // The bytes the library sent, once at least `count` have arrived.
    std::string sent(size_t count, int wait_ms = 500) { return board.received(count, wait_ms); }

    board_double board;
};
