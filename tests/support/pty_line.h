// The line of a board double: a pseudo-terminal, raw, whose master side the
// double plays. The slave side stays open here too, so that the line stays
// up between the library's opens; both ends are close-on-exec (the board is
// the test's, not a program's the host starts: a child counts only the
// descriptors the library gave it).
#pragma once

#include <string>

class pty_line {
public:
    pty_line();  // throws std::runtime_error when no pseudo-terminal opens
    ~pty_line();
    pty_line(const pty_line&) = delete;
    pty_line& operator=(const pty_line&) = delete;

    // The slave side's path, which the library opens.
    const std::string& path() const { return path_; }
    // The master side, non-blocking; -1 once unplugged.
    int master() const { return master_; }

    // Writes all the bytes, waiting while the line is full; gives up once
    // the master is closed or the write fails.
    void write_all(const std::string& bytes);

    // Closes the master side: the kernel hangs the line up, as when a USB
    // device is unplugged.
    void unplug();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};
