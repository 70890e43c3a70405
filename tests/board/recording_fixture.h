// The simulated board as the recording tests see it: commands and their
// one-line answers, and what a recording sends read by the host's own parser.
#pragma once

#include "board_fixture.h"

#include "firmware/pilote_board/wire.h"
#include "recording/stream.h"

#include <cstdlib>
#include <vector>

using recording::recording_stream;

class recording_test : public board_test {
protected:
    // Sends a command line and reads its one-line answer (CR taken off).
    std::string answer(const std::string &command)
    {
        board.send(command + "\r");
        std::string line = board.read_line(ANSWER_MS);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }

    // What the board sends up to and with the end frame, which must come
    // within limit_ms: nothing but good frames.
    recording_stream until_end(int limit_ms, recording::items kind = recording::items::samples)
    {
        recording_stream stream(kind);
        double start = now_us();
        while (!stream.ended()) {
            if (now_us() - start > limit_ms * 1000.0) {
                ADD_FAILURE() << "no end frame within " << limit_ms << " ms";
                break;
            }
            std::string bytes = board.collect(50);
            stream.feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        }
        EXPECT_EQ(stream.damaged(), 0u) << "bytes that are not good frames";
        EXPECT_EQ(stream.repeated(), 0);
        return stream;
    }

    recording::end_item stop()
    {
        board.send("RX\r");
        return until_end(ANSWER_MS).end();
    }

    double simulated_ms()
    {
        std::string reply = board.command("time");
        return std::atof(reply.substr(reply.rfind(' ')).c_str());
    }

    // Simulator commands written together, run back to back in the board's
    // time; one reply each.
    void play(const std::vector<std::string> &commands)
    {
        std::string text;
        for (const std::string &c : commands)
            text += c + "\n";
        ASSERT_EQ(board.command(text.substr(0, text.size() - 1)), "ok");
        for (size_t i = 1; i < commands.size(); ++i)
            ASSERT_EQ(board.next_reply(), "ok") << commands[i];
    }
};
