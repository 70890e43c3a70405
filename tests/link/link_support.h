// What the serial-link tests share: plain pseudo-terminals, descriptor
// counts, a stopwatch and the attributes last handed to tcsetattr.
#pragma once

#include "support/board_fixture.h"
#include "support/scratch_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// A pseudo-terminal left in the kernel's default (cooked) settings, so that
// settings read back after an open were made by the open. The master side is
// non-blocking; nothing reads it unless a test does.
struct plain_pty {
    int master = -1;
    int slave = -1;
    std::string path;

    plain_pty()
    {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            path = name;
            fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~plain_pty()
    {
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
    }
    plain_pty(const plain_pty&) = delete;
    plain_pty& operator=(const plain_pty&) = delete;

    // Bytes waiting on the slave side, as the library's port sees them.
    int waiting() const
    {
        int n = 0;
        ioctl(slave, FIONREAD, &n);
        return n;
    }
};

// The number of descriptors this process holds.
inline int open_fd_count()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n - 1;  // the directory's own descriptor
}

// Milliseconds since the stopwatch was made, on the monotonic clock (not the
// library's own clock, which is what is being checked).
struct stopwatch {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double ms() const
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
};

// Polls port 0 until at least `count` bytes are waiting or `limit_ms` pass.
inline bool wait_waiting(int32_t count, int limit_ms = 1000)
{
    const stopwatch w;
    while (port_available(BOARD_PORT) < count)
        if (w.ms() > limit_ms)
            return false;
    return true;
}

// Reads and returns every byte waiting on port 0.
inline std::string take_waiting()
{
    std::string got;
    unsigned char byte;
    while (port_available(BOARD_PORT) > 0 && port_read(BOARD_PORT, &byte, 1) == 1)
        got += static_cast<char>(byte);
    return got;
}

// The text read_line makes of received bytes: each byte, taken as a signed
// 8-bit value, becomes char_from_code of it.
inline text received_text(const std::string& raw)
{
    text t;
    for (char c : raw)
        t += char_from_code(static_cast<signed char>(c));
    return t;
}

// termios_spy.cpp: the attributes of the last tcsetattr call of this process,
// and how many calls there were; each tcflush as {descriptor, queue}. The
// pseudo-terminal rewrites the character size and the parity bit, so those
// are checked here rather than read back.
struct termios_record {
    termios last{};
    int calls = 0;
    std::vector<std::pair<int, int>> flushes;
};
termios_record& termios_spy();

// serial_spy.cpp: the serial driver settings that TIOCGSERIAL gives and
// TIOCSSERIAL changes, as a USB-serial driver keeps them, and each call made
// for them as {descriptor, request}. With no driver present the calls reach
// the kernel, which refuses them for a pseudo-terminal.
struct serial_driver_record {
    bool present = false;
    bool refuses_set = false;  // TIOCSSERIAL fails with EPERM
    serial_struct settings{};
    std::vector<std::pair<int, unsigned long>> calls;
};
serial_driver_record& serial_spy();
