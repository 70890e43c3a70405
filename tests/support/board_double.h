// A stand-in for the board: a pseudo-terminal whose master side plays the
// firmware. It records every byte the library sends and answers scripted
// bytes after chosen delays, or never.
#pragma once

#include "support/pty_line.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class board_double {
public:
    board_double();
    ~board_double();
    board_double(const board_double&) = delete;
    board_double& operator=(const board_double&) = delete;

    // The slave side's path, which the library opens.
    const std::string& path() const { return line_.path(); }

    // Every time the bytes received since the last match end with trigger,
    // send reply after delay_ms. Rules are tried in the order given.
    void on(const std::string& trigger, const std::string& reply, int delay_ms = 0);

    // Like on(), but the rule is used once only.
    void once(const std::string& trigger, const std::string& reply, int delay_ms = 0);

    // Sends bytes to the library now, as a board would unprompted.
    void send(const std::string& bytes);

    // All bytes received so far; waits until at least min_bytes have come or
    // wait_ms has passed.
    std::string received(size_t min_bytes = 0, int wait_ms = 0);

    // Forgets the bytes received so far.
    void clear_received();

    // Waits until every once() rule has fired and every delayed reply has
    // been written, or wait_ms has passed; true when all have.
    bool all_answered(int wait_ms);

    // Closes the master side: the device is unplugged.
    void unplug();

private:
    using clock = std::chrono::steady_clock;
    struct rule {
        std::string trigger;
        std::string reply;
        int delay_ms;
        bool once;
    };
    struct due_reply {
        clock::time_point when;
        std::string bytes;
    };

    void run();
    void match_rules();
    void write_master(const std::string& bytes);

    pty_line line_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<rule> rules_;
    std::vector<due_reply> due_;
    std::string received_;
    std::string unmatched_;
    bool stop_ = false;
    std::thread thread_;
};
