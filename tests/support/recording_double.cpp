/*
 * Simulates a recording board on a background thread. run() alternates between sending the frames
 * that are due and reading commands, which it splits at '\r' and hands to take_line(). An accepted
 * start command goes to start(), which resets the recording's state; stream_samples() or
 * stream_edges() then works out from the elapsed time what to send, and finish() closes with the
 * end frame. The setters feed this from the test's thread under mutex_, which is also held while
 * the test's callbacks run, so a callback that calls a locking member would deadlock.
 */
#include "support/recording_double.h"

#include "firmware/pilote_board/wire.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace {

constexpr int LEASE_MS = wire::LEASE_MS;

// Splits at commas: "1,1880,0" gives {1, 1880, 0}. Text that is not a number counts as 0, and an
// empty string gives one field of 0, so callers check both the size and the values.
std::vector<uint32_t> fields_of(const std::string& text)
{
    std::vector<uint32_t> f;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = text.find(',', at);
        f.push_back(uint32_t(std::strtoul(text.substr(at, comma - at).c_str(), nullptr, 10)));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return f;
}

}  // namespace

recording_double::recording_double(firmware kind) : kind_(kind)
{
    // Set before the thread starts, so a recording has a signal to call. Sample 3 of channel 2 is
    // 21 + 200 = 221.
    signal_ = [](int channel, int64_t sample) { return uint16_t((sample * 7 + channel * 100) % 1024); };
    thread_ = std::thread([this] { run(); });
}

recording_double::~recording_double()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    thread_.join();
}

void recording_double::set_signal(signal s)
{
    std::lock_guard<std::mutex> lock(mutex_);
    signal_ = std::move(s);
}

void recording_double::set_reading(int channel, int counts)
{
    std::lock_guard<std::mutex> lock(mutex_);
    readings_[channel] = counts;
}

void recording_double::set_input(int pin, int level)
{
    std::lock_guard<std::mutex> lock(mutex_);
    inputs_[pin] = level;
}

void recording_double::set_trigger_sample(int64_t sample)
{
    std::lock_guard<std::mutex> lock(mutex_);
    trigger_sample_ = sample;
}

void recording_double::set_period_rounding(std::function<uint32_t(uint32_t)> round)
{
    std::lock_guard<std::mutex> lock(mutex_);
    round_ = std::move(round);
}

void recording_double::set_edges(std::vector<recording::edge_item> edges)
{
    std::lock_guard<std::mutex> lock(mutex_);
    edges_ = std::move(edges);
}

void recording_double::set_line(std::function<std::string(const std::string&, int64_t)> line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    line_damage_ = std::move(line);
}

std::string recording_double::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool recording_double::saw(const std::string& line, int wait_ms) const
{
    const auto until = clock::now() + std::chrono::milliseconds(wait_ms);
    // Searches all the bytes since construction, so an earlier occurrence counts, as does one
    // inside a longer line. received() locks for each look, leaving run() free to work between
    // them.
    while (received().find(line) == std::string::npos) {
        if (clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int recording_double::count_of(const std::string& line) const
{
    const std::string all = received();
    int n = 0;
    for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + line.size()))
        ++n;
    return n;
}

void recording_double::unplug()
{
    std::lock_guard<std::mutex> lock(mutex_);
    pty_.unplug();
    // No end frame goes out, and last_end_ stays at the 0 that start() gave it.
    recording_ = false;
}

// Called with the mutex held.
void recording_double::write_master(const std::string& bytes)
{
    pty_.write_all(bytes);
}

void recording_double::send_frame(const std::string& frame)
{
    // frames_ counts the frames made, not those that reach the line: when the callback drops
    // number 2, the next one is still number 3. Numbers restart at 0 with each recording.
    const std::string sent = line_damage_ ? line_damage_(frame, frames_) : frame;
    ++frames_;
    write_master(sent);
}

void recording_double::finish(uint8_t reason)
{
    if (mode_ == 'C' || mode_ == 'B') {
        // The last, partly filled frame must go before the end frame, or its samples would be lost
        // although taken_ counts them.
        if (!pending_.empty())
            send_frame(recording::samples_frame(uint16_t(pending_first_), pending_.data(), pending_.size()));
        pending_.clear();
    }
    recording::end_item end;
    end.reason = reason;
    end.taken = uint32_t(taken_);
    // The trigger's place is counted in samples, not scans: 10 scans before it on 3 channels give
    // 30.
    if (mode_ == 'B' && trigger_on_ && trigger_sample_ >= 0)
        end.trigger = uint16_t(pre_ * channels_);
    // Ended before the frame goes: a test that sees the library read it
    // sees the double idle.
    recording_ = false;
    last_end_ = reason;
    send_frame(recording::end_frame(end));
}

void recording_double::start(char kind, uint32_t mask, uint32_t cycles, uint32_t count)
{
    mode_ = kind;
    channels_ = 0;
    // Lists the chosen channels in rising order: mask 37 (bits 0, 2 and 5) gives order_ {0, 2, 5}
    // and channels_ 3.
    for (int c = 0; c < 6; ++c)
        if (mask & (1u << c))
            order_[channels_++] = c;
    cycles_ = round_ ? round_(cycles) : cycles;
    // The count is in scans for samples and in single edges for 'E': 100 scans of 3 channels make
    // 300 samples. A count of 0 leaves total_ at 0, which means no limit.
    total_ = int64_t(count) * (kind == 'E' ? 1 : channels_);
    taken_ = 0;
    frames_ = 0;
    trigger_sent_ = false;
    pending_.clear();
    pending_first_ = 0;
    trigger_on_ = armed_trigger_;
    started_ = clock::now();
    last_r_line_ = started_;
    recording_ = true;
    last_end_ = 0;
    if (kind == 'E')
        write_master("R+8,0\r");
    else
        write_master("R+" + std::to_string(cycles_) + "," + std::to_string(cycles_ < 400 ? 16 : 128) + "\r");
}

// Called with the mutex held.
void recording_double::take_line(const std::string& line)
{
    if (line.size() >= 2 && line[0] == 'R') {
        if (kind_ != firmware::records)
            return;
        // Any line starting with R renews the lease, even one that is refused or not recognised.
        last_r_line_ = clock::now();
        const char c = line[1];
        const std::string rest = line.substr(2);
        if (c == 'V' && !recording_) {
            write_master("RV1,1024,1880,400\r");
        } else if (c == 'X' && recording_) {
            finish(wire::END_STOPPED);
        } else if (c == 'T' && !recording_) {
            armed_trigger_ = true;
            const size_t comma = rest.find(',');
            // The number after the first comma, or 0 without one. The line gets no answer.
            pre_ = comma == std::string::npos ? 0 : std::strtol(rest.c_str() + comma + 1, nullptr, 10);
        } else if ((c == 'C' || c == 'B' || c == 'E') && recording_) {
            write_master("R-4\r");
        } else if (c == 'C' || c == 'B') {
            const auto f = fields_of(rest);
            // The mask must pick at least one of six channels. The shortest period depends on the
            // kind and is checked as asked, before rounding: 1000 starts a 'B' but gets R-2 for a
            // 'C'.
            if (f.size() != 3 || f[0] == 0 || f[0] > 63 || f[1] == 0)
                write_master("R-1\r");
            else if (f[1] < (c == 'C' ? 1880u : 400u))
                write_master("R-2\r");
            else
                start(c, f[0], f[1], f[2]);
            // Cleared only after start() has copied it into trigger_on_. A refused start uses it
            // up as well.
            armed_trigger_ = false;
        } else if (c == 'E') {
            const auto f = fields_of(rest);
            // Cleared before start(), unlike above, so a recording of edges has no trigger.
            armed_trigger_ = false;
            if (f.size() != 2 || f[0] == 0 || f[0] > 15)
                write_master("R-1\r");
            else
                start('E', f[0], 8, f[1]);
        }
        return;
    }
    // Readings go unanswered while a recording runs, which keeps their bytes out of the frames.
    if (recording_ || kind_ == firmware::silent)
        return;
    if (line.size() == 3 && line[0] == 'E' && line[1] == 'A')
        write_master(std::to_string(readings_[line[2] - '0']) + "\r");
    else if (line.size() == 3 && line[0] == 'E' && line[1] == 'B')
        write_master(std::string(1, char(inputs_[line[2] - '0'])));
}

// Called with the mutex held: the samples due by now, in frames.
void recording_double::stream_samples()
{
    const double period_s = cycles_ / double(wire::CLOCK_HZ);
    const double elapsed = std::chrono::duration<double>(clock::now() - started_).count();
    // The period separates successive samples, not scans: with 3 channels, each channel comes
    // round every third period.
    int64_t due = int64_t(elapsed / period_s);
    if (total_ > 0 && due > total_)
        due = total_;
    if (mode_ == 'B') {
        // A burst sends nothing until the time for its last sample has passed; then the loop below
        // sends it all in one call.
        if (due < total_)
            return;
        if (trigger_on_ && trigger_sample_ < 0)
            return;  // waits for a trigger that never comes, until RX or the lease
    }
    while (taken_ < due) {
        if (pending_.empty()) {
            pending_first_ = taken_;
            pending_since_ = clock::now();
        }
        pending_.push_back(signal_(order_[taken_ % channels_], taken_));
        // The sample is in pending_ but not yet sent, so the trigger frame goes ahead of the
        // samples frame that holds it.
        if (mode_ == 'C' && trigger_on_ && !trigger_sent_ && trigger_sample_ >= 0 && taken_ >= trigger_sample_) {
            send_frame(recording::trigger_frame(uint16_t(trigger_sample_)));
            trigger_sent_ = true;
        }
        ++taken_;
        if (pending_.size() == wire::SAMPLES_PER_FRAME) {
            send_frame(recording::samples_frame(uint16_t(pending_first_), pending_.data(), pending_.size()));
            pending_.clear();
        }
    }
    // At slow periods a frame would take long to fill, so a partial one goes once its first sample
    // is old enough.
    if (!pending_.empty() && clock::now() - pending_since_ > std::chrono::milliseconds(wire::FLUSH_MS)) {
        send_frame(recording::samples_frame(uint16_t(pending_first_), pending_.data(), pending_.size()));
        pending_.clear();
    }
    if (total_ > 0 && taken_ >= total_)
        finish(wire::END_COUNT);
}

void recording_double::stream_edges()
{
    const double elapsed = std::chrono::duration<double>(clock::now() - started_).count();
    const double ticks_now = elapsed * wire::CLOCK_HZ / wire::EDGE_TICK_CYCLES;
    std::vector<recording::edge_item> due;
    // Stops at the first edge still to come, so edges_ must be in order of time. When the list
    // runs out before total_, the recording stays open until it is stopped or the lease ends.
    while (taken_ < int64_t(edges_.size()) && double(edges_[size_t(taken_)].ticks) <= ticks_now &&
           (total_ == 0 || taken_ < total_)) {
        due.push_back(edges_[size_t(taken_)]);
        ++taken_;
    }
    for (size_t i = 0; i < due.size(); i += wire::EDGES_PER_FRAME) {
        const size_t n = std::min<size_t>(wire::EDGES_PER_FRAME, due.size() - i);
        // taken_ is already past the whole batch, so the frame's first number is counted back:
        // with taken_ at 10 and 5 edges due, the first frame starts at 5.
        send_frame(recording::edges_frame(uint16_t(taken_ - int64_t(due.size() - i)), due.data() + i, n));
    }
    if (total_ > 0 && taken_ >= total_)
        finish(wire::END_COUNT);
}

void recording_double::run()
{
    for (;;) {
        int fd;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return;
            fd = pty_.master();
            if (recording_) {
                // Checked before streaming, so an expired lease ends the recording without making
                // new samples.
                if (clock::now() - last_r_line_ > std::chrono::milliseconds(LEASE_MS))
                    finish(wire::END_LEASE);
                else if (mode_ == 'E')
                    stream_edges();
                else
                    stream_samples();
            }
        }
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        // Waits without the mutex. The 1 ms limit brings the loop back to send frames and to see
        // stop_ when no bytes arrive.
        if (poll(&p, 1, 1) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buffer, size_t(n));
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\r') {
                take_line(line_);
                line_.clear();
            } else if (buffer[i] >= 'I' && buffer[i] <= 'N' && line_.empty()) {
                // These letters are commands of one byte with no '\r', but only at the start of a
                // line. The reply is the reading divided by 4, to fit a byte: 'K' with
                // readings_[2] at 1023 sends 255. During a recording the letter is dropped.
                if (!recording_ && kind_ != firmware::silent)
                    write_master(std::string(1, char(readings_[buffer[i] - 'I'] / 4)));
            } else if (buffer[i] != '\n') {
                line_ += buffer[i];
            }
        }
    }
}
