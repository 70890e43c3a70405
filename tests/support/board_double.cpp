/*
 * Scripts one end of a pseudo-terminal from a background thread. run() reads what the other side
 * writes, appends it to received_ for the test to inspect and to unmatched_ for match_rules() to
 * search. Replies go out at once or wait in due_, which run() empties as their times pass. The
 * test's thread and this one share those buffers, the rules and the line under mutex_. Rules have
 * to be added before the bytes they answer, since matching runs only when bytes arrive.
 */
#include "support/board_double.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

board_double::board_double()
{
    thread_ = std::thread([this] { run(); });
}

board_double::~board_double()
{
    {
        // The lock ends before the join: run() needs the mutex to see stop_, so joining while
        // holding it would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    thread_.join();
}

void board_double::on(const std::string& trigger, const std::string& reply, int delay_ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back({trigger, reply, delay_ms, false});
}

void board_double::once(const std::string& trigger, const std::string& reply, int delay_ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back({trigger, reply, delay_ms, true});
}

void board_double::send(const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    write_master(bytes);
}

std::string board_double::received(size_t min_bytes, int wait_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                      [&] { return received_.size() >= min_bytes; });
    return received_;
}

void board_double::clear_received()
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
    // A trigger half received is forgotten too: its remaining bytes alone will not match.
    unmatched_.clear();
}

bool board_double::all_answered(int wait_ms)
{
    const auto deadline = clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // match_rules() removes a once() rule and queues its delayed reply under one lock, so
            // this check cannot fall between the two.
            bool pending = !due_.empty();
            for (const rule& r : rules_)
                pending = pending || r.once;
            if (!pending)
                return true;
        }
        if (clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void board_double::unplug()
{
    std::lock_guard<std::mutex> lock(mutex_);
    line_.unplug();
}

// Called with the mutex held.
void board_double::write_master(const std::string& bytes)
{
    line_.write_all(bytes);
}

// Called with the mutex held.
void board_double::match_rules()
{
    for (bool matched = true; matched;) {
        matched = false;
        for (size_t i = 0; i < rules_.size(); ++i) {
            // A copy, because the erase below would leave a reference wrong while the reply is
            // still needed.
            const rule r = rules_[i];
            const size_t at = unmatched_.find(r.trigger);
            if (r.trigger.empty() || at == std::string::npos)
                continue;
            // Bytes before the trigger go too: for "xxEA0\r" and trigger "EA0\r", at is 2 and 6
            // bytes are dropped. Each match shortens the buffer, so the outer loop ends.
            unmatched_.erase(0, at + r.trigger.size());
            if (r.once)
                rules_.erase(rules_.begin() + static_cast<long>(i));
            if (r.delay_ms == 0)
                write_master(r.reply);
            else
                due_.push_back({clock::now() + std::chrono::milliseconds(r.delay_ms), r.reply});
            matched = true;
            break;
        }
    }
}

void board_double::run()
{
    for (;;) {
        int fd;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return;
            fd = line_.master();
            const auto now = clock::now();
            for (size_t i = 0; i < due_.size();) {
                if (due_[i].when <= now) {
                    write_master(due_[i].bytes);
                    // The next entry slides into place i, so i stays.
                    due_.erase(due_.begin() + static_cast<long>(i));
                } else {
                    ++i;
                }
            }
        }
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        // Short timeout: delayed replies are due at millisecond precision.
        if (poll(&p, 1, 0) <= 0) {
            // poll() returns at once, so this sleep keeps the loop from spinning.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buffer, static_cast<size_t>(n));
        unmatched_.append(buffer, static_cast<size_t>(n));
        match_rules();
        arrived_.notify_all();
    }
}
