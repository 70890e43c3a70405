// The simulated board and the loop that runs it: the firmware on the
// processor, its UART on a pseudo-terminal (pty_bridge), and the lines of
// standard input handed to a command runner between instructions.  board_sim
// and pilote-sim differ only in the commands they run and what they print.
#pragma once

#include "board.h"
#include "commands.h"
#include "pty_bridge.h"

#include <functional>
#include <string>

struct avr_t;

// Makes SIGINT and SIGTERM end simulation::run, ignores SIGPIPE, sends
// simavr's own messages to standard error and makes standard output line
// buffered.  Call it once, first.
void prepare_process();

class simulation {
public:
    using command_runner = std::function<command_reply(const std::string &line)>;

    // `program` prefixes the messages printed on standard error.
    explicit simulation(std::string program) : program_(std::move(program)) {}
    ~simulation();

    struct board_setup {
        std::string firmware;  // an ELF or an Intel HEX file; empty: a blank board
        const board::boot_loader *loader = &board::default_boot_loader();
        const bridge_model *model = &no_bridge();
        std::string link;  // a symbolic link kept pointing at the terminal; empty: none
    };

    // Powers the board on, opens the terminal and runs until the firmware
    // listens (a blank board has none: at once); false and *error on failure.
    bool start(const board_setup &setup, std::string *error);

    avr_t *avr() const { return avr_; }
    pty_bridge &bridge() { return bridge_; }

    // Runs the board until end of input, a reply that quits, a signal of
    // prepare_process, or the firmware stopping.  Every non-blank line of
    // standard input goes to `run_line` and its reply, unless empty, is
    // printed with a newline.  A non-empty `prompt` is printed (without a
    // newline) whenever all that was read has been answered, and the line
    // that only ends it.
    void run(const command_runner &run_line, const std::string &prompt = "");

private:
    bool steps();
    bool boot();
    void read_commands();
    void run_buffered_lines();
    void show_prompt();
    bool waiting() const { return waiting_until_ms_ >= 0 || waiting_for_firmware_; }
    bool wait_over();
    void watch_firmware();
    void pace();

    std::string program_;
    avr_t *avr_ = nullptr;
    pty_bridge bridge_;
    const command_runner *run_line_ = nullptr;
    std::string prompt_;
    std::string input_;
    bool done_ = false;
    double waiting_until_ms_ = -1;
    bool waiting_for_firmware_ = false;
    bool listening_ = false;
    uint64_t listening_since_ = 0;  // cycles: when the firmware last began to listen
    int64_t anchor_wall_ = 0, anchor_simulated_ = 0;
};
