// A board double behind a symbolic link, as udev's by-id link stands for a
// USB board. unplug() hangs the line up and takes the link away, as a pulled
// cable does; plug() puts a new double (a new pseudo-terminal) behind the
// same link, its firmware set up again as a board's is after its restart.
#pragma once

#include "support/board_double.h"
#include "support/scratch_dir.h"

#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class replugged_board {
public:
    using firmware = std::function<void(board_double&)>;

    explicit replugged_board(firmware setup, const std::string& name = "board")
        : setup_(std::move(setup)), link_(dir_ / name)
    {
        plug();
    }

    // The name the library is given: the link.
    const std::string& link() const { return link_; }

    // The double plugged in now, or the last one once unplugged.
    board_double& board() { return *board_; }

    void unplug()
    {
        board_->unplug();
        unlink(link_.c_str());
    }

    void plug()
    {
        board_.reset();
        board_ = std::make_unique<board_double>();
        setup_(*board_);
        unlink(link_.c_str());
        if (symlink(board_->path().c_str(), link_.c_str()) != 0)
            throw std::runtime_error("cannot link " + link_);
    }

private:
    firmware setup_;
    scratch_dir dir_;
    std::string link_;
    std::unique_ptr<board_double> board_;
};
