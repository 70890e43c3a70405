// A fresh simulated board for each test, with the helpers the board tests
// share.
#pragma once

#include "sim_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// Answers come within a millisecond or so; this is only how long a test
// listens before it calls a missing answer missing.
constexpr int ANSWER_MS = 1000;
// How long the board must stay silent for "no answer".
constexpr int SILENCE_MS = 50;

class board_test : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(board.ok()) << board.problem(); }

    // A simulator command that must succeed.
    void set(const std::string &line) { ASSERT_EQ(board.command(line), "ok") << line; }

    // Waits, in simulated time, until `bytes` just written have all reached
    // the firmware: a frame takes 85 us on the line.
    void let_through(size_t bytes) { set("wait " + std::to_string(bytes / 10 + 5)); }

    // The decimal line an "EA" command (sent as the library sends it, with
    // two CRs) answers.
    std::string analog_line(const std::string &channel)
    {
        board.send("EA" + channel + "\r\r");
        return board.read_line(ANSWER_MS);
    }

    // The one raw byte a command answers, or -1.
    int byte_answer(const std::string &command)
    {
        board.send(command);
        std::string byte = board.read_bytes(1, ANSWER_MS);
        return byte.empty() ? -1 : static_cast<unsigned char>(byte[0]);
    }

    sim_board board{sim_path(), firmware_path()};
};

// The chip's reading of a voltage on the 5 V reference.
inline int expected_count(int millivolts)
{
    return std::min(1023, millivolts * 1024 / 5000);
}
