// Joins the simulated UART 0 to a pseudo-terminal.  simavr's own uart_pty goes
// through a polling thread and two FIFOs; here the simulation loop reads the
// master itself between instructions and the UART's output IRQ hands each
// byte on at once.  Without a bridge model the byte goes straight to the
// terminal, so an answer reaches it as soon as the firmware puts it in UDR0;
// with one, the bytes wait in the model's buffers both ways (usb_bridge.h).
#pragma once

#include "usb_bridge.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

struct avr_t;
struct avr_irq_t;

class pty_bridge {
public:
    // Opens the pseudo-terminal in raw mode and hooks UART 0; DTR rising
    // resets the board, as on an Uno: a client's open raises it, and the
    // last close drops it only if the line has HUPCL (which it starts with,
    // as a USB serial device does), so that an open after a close without
    // HUPCL does not reset.  A non-empty
    // `link` becomes a symbolic link to the terminal, the board's stable
    // name across unplug() and plug().  false and *error on failure.
    bool open(avr_t *avr, const std::string &link, std::string *error);
    ~pty_bridge();

    // The cable pulled: the master is closed, so the kernel hangs the line
    // up and a client's reads see it as on a USB device gone away, and the
    // link is removed until plug().  What the bridge held and the board's
    // later output are lost.
    void unplug();
    // The cable plugged in again: a new terminal, behind the same link, and
    // the board powered on again.  false and *error when no terminal opens.
    bool plug(std::string *error);
    bool plugged() const { return master_ >= 0; }
    // The board's supply lost and back while its line stays up (a line held
    // by another program, as QEMU holds it): the board restarts as at
    // power-on, and what the bridge held is lost.
    void power_on();

    // The current terminal; "" while unplugged.
    const std::string &path() const { return path_; }
    // The stable name given to open(), or "".
    const std::string &link() const { return link_; }
    int master_fd() const { return master_; }
    // Readable when a client has opened or closed the line.
    int opens_fd() const { return opens_; }

    // Takes note of clients opening and closing the line: an open that
    // raises DTR resets the board; what the board was yet to receive is
    // lost.
    void watch_opens();
    // Resets caused by the line being opened, and when the latest was.
    int resets() const { return resets_; }
    uint64_t last_reset_cycles() const { return last_reset_; }
    // The wall clock (wall_us) when bytes last came from the terminal.
    int64_t last_input_us() const { return last_input_us_; }

    // Takes whatever the terminal's user has written and hands it to the
    // UART as fast as its receive FIFO accepts it, once the bridge lets it
    // through; sends the terminal what the bridge releases.  Never blocks.
    void pump();

    // Switches the bridge model, first letting through what the old one held.
    void select_model(const bridge_model &model);
    const bridge_model &model() const { return *model_; }
    // When the bridge next releases bytes it holds (wall_us() time);
    // INT64_MAX when it holds none.
    int64_t next_release_us() const;

    // Cycles from the end of the last byte received before the latest answer
    // to that answer's first byte; nullopt before the first answer.
    std::optional<uint64_t> answer_latency_cycles() const { return latency_; }

private:
    static void on_output(avr_irq_t *irq, uint32_t value, void *self);
    static void on_xon(avr_irq_t *irq, uint32_t value, void *self);
    static void on_xoff(avr_irq_t *irq, uint32_t value, void *self);
    void feed();
    void to_terminal(const std::string &bytes);
    void to_uart(const std::string &bytes);
    uint64_t cycles_per_byte() const;
    bool rates_match();
    void read_host_rate();
    void reset_board();
    bool hangs_up_on_close() const;
    bool open_line(std::string *error);
    void close_line();
    bool point_link(std::string *error);

    avr_t *avr_ = nullptr;
    avr_irq_t *input_irq_ = nullptr;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::string link_;
    std::deque<uint8_t> pending_;
    bool xoff_ = false;

    int opens_ = -1;        // inotify on the slave's path
    int clients_ = 0;       // opens not yet closed
    bool dtr_ = false;      // raised by an open, dropped by a close with HUPCL
    int resets_ = 0;
    uint64_t last_reset_ = 0;
    int64_t last_input_us_ = INT64_MIN / 2;
    long host_rate_ = 115200;  // bit/s, as the client set the line

    const bridge_model *model_ = &no_bridge();
    timed_buffer to_host_;   // the firmware's bytes on their way to the terminal
    timed_buffer to_board_;  // the terminal's bytes waiting for a USB frame

    // When each byte handed to the UART finishes arriving, as if it came
    // down a real 115200 bit/s line: one byte after the other, each taking a
    // full frame from the moment it was handed over.
    std::deque<uint64_t> arrivals_;
    uint64_t line_free_at_ = 0;
    bool answered_ = true;
    uint64_t last_arrival_ = 0;
    std::optional<uint64_t> latency_;
};
