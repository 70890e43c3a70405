// Joins the simulated UART 0 to a pseudo-terminal.  simavr's own uart_pty goes
// through a polling thread and two FIFOs; here the simulation loop reads the
// master itself between instructions and the UART's output IRQ writes each
// byte straight to it, so an answer reaches the terminal as soon as the
// firmware puts it in UDR0.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

struct avr_t;
struct avr_irq_t;

class pty_bridge {
public:
    // Opens the pseudo-terminal in raw mode and hooks UART 0; false and
    // *error on failure.
    bool open(avr_t *avr, std::string *error);
    ~pty_bridge();

    const std::string &path() const { return path_; }
    int master_fd() const { return master_; }

    // Takes whatever the terminal's user has written and hands it to the
    // UART as fast as its receive FIFO accepts it.  Never blocks.
    void pump();

    // Cycles from the end of the last byte received before the latest answer
    // to that answer's first byte; nullopt before the first answer.
    std::optional<uint64_t> answer_latency_cycles() const { return latency_; }

private:
    static void on_output(avr_irq_t *irq, uint32_t value, void *self);
    static void on_xon(avr_irq_t *irq, uint32_t value, void *self);
    static void on_xoff(avr_irq_t *irq, uint32_t value, void *self);
    void feed();
    uint64_t cycles_per_byte() const;

    avr_t *avr_ = nullptr;
    avr_irq_t *input_irq_ = nullptr;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::deque<uint8_t> pending_;
    bool xoff_ = false;

    // When each byte handed to the UART finishes arriving, as if it came
    // down a real 115200 bit/s line: one byte after the other, each taking a
    // full frame from the moment it was handed over.
    std::deque<uint64_t> arrivals_;
    uint64_t line_free_at_ = 0;
    bool answered_ = true;
    uint64_t last_arrival_ = 0;
    std::optional<uint64_t> latency_;
};
