// The serial port registry and the one place that knows termios.
#include "link/port.h"

#include "link/identity.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <forward_list>
#include <new>
#include <vector>

namespace {

struct rate_code {
    int32_t rate;
    speed_t code;
};

// The rates a port can be opened at; any other rate is refused.
constexpr rate_code RATES[] = {
    {0, B0},          {50, B50},       {75, B75},       {110, B110},
    {150, B150},      {300, B300},     {600, B600},     {1200, B1200},
    {1800, B1800},    {2400, B2400},   {4800, B4800},   {9600, B9600},
    {19200, B19200},  {38400, B38400}, {57600, B57600}, {115200, B115200},
};

constexpr tcflag_t DATA_BITS[] = {CS5, CS6, CS7, CS8};  // 5 to 8 data bits

// Numbered ports stay below this; handles start above it, so neither is ever
// taken for the other, and a wild number cannot grow the slot table.
constexpr int32_t PORT_NUMBER_LIMIT = 256;
constexpr int32_t FIRST_HANDLE = 0x10000;

struct anonymous_port {
    int32_t handle;
    int fd;
};

// The settings a numbered port was opened with, kept to open it again.
struct line_settings {
    int32_t rate;
    int32_t data_bits;
    float stop_bits;
    int32_t handshake;
};

struct numbered_port {
    int fd = 0;         // 0 = not open
    bool lost = false;  // was open until its device went away (a pulled cable)
    board_identity identity;
    line_settings settings{};
};

struct port_registry {
    std::vector<numbered_port> slots;        // by port number
    std::forward_list<anonymous_port> anonymous;  // newest first
    int32_t next_handle = FIRST_HANDLE;
};

// Placed in static storage, with no destructor to run at unload: the
// registry must outlive every other static, since ports_end runs from the
// library's unload hook. ports_end releases what the containers hold.
alignas(port_registry) unsigned char registry_storage[sizeof(port_registry)];
port_registry* registry = nullptr;

numbered_port* numbered(int32_t port)
{
    if (registry == nullptr || port < 0 || static_cast<size_t>(port) >= registry->slots.size())
        return nullptr;
    return &registry->slots[static_cast<size_t>(port)];
}

// The descriptor behind a designator, or 0 when that port is not open.
int port_fd(int32_t port)
{
    if (registry == nullptr)
        return 0;
    if (const numbered_port* p = numbered(port))
        return p->fd;
    for (const anonymous_port& a : registry->anonymous)
        if (a.handle == port)
            return a.fd;
    return 0;
}

bool handle_in_use(int32_t handle)
{
    for (const anonymous_port& a : registry->anonymous)
        if (a.handle == handle)
            return true;
    return false;
}

int32_t new_handle()
{
    int32_t h = registry->next_handle;
    while (handle_in_use(h))
        h = h == INT32_MAX ? FIRST_HANDLE : h + 1;
    registry->next_handle = h == INT32_MAX ? FIRST_HANDLE : h + 1;
    return h;
}

// The control modes and the speed of a line, as set_raw hands them over.
struct line_modes {
    tcflag_t cflag;
    speed_t speed;
};

// The line modes for the line settings, or false for a refused value.
bool control_modes(int32_t rate, int32_t data_bits, float stop_bits, int32_t handshake,
                   line_modes& modes)
{
    modes = {0, B0};
    const rate_code* found = nullptr;
    for (const rate_code& r : RATES)
        if (r.rate == rate)
            found = &r;
    if (found == nullptr)
        return false;
    modes.speed = found->code;
    if (data_bits < 5 || data_bits > 8)
        return false;
    modes.cflag |= DATA_BITS[data_bits - 5];
    if (!(stop_bits == 1.0f))  // 1.5, 2.0 and NaN all give two stop bits
        modes.cflag |= CSTOPB;
    if (handshake < 0 || handshake > 3)
        return false;
    if (handshake == 2)
        modes.cflag |= CRTSCTS;
    return true;
}

// Raw terminal: no processing in either direction, reads never wait (the
// descriptor is non-blocking, so VMIN and VTIME do not matter).
void set_raw(int fd, const line_modes& modes, int32_t handshake)
{
    termios t{};
    t.c_iflag = IGNPAR;
    if (handshake == 3)
        t.c_iflag |= IXON | IXOFF;  // software flow control, never used by the driver
    t.c_cflag = modes.cflag | CREAD | CLOCAL;
    // Only the C library knows how a speed constant reaches the kernel: up to
    // glibc 2.41 B115200 is the kernel's code, since 2.42 it is 115200 itself.
    cfsetispeed(&t, modes.speed);
    cfsetospeed(&t, modes.speed);
    t.c_cc[VEOF] = 4;
    t.c_cc[VTIME] = 0;
    t.c_cc[VMIN] = 1;
    t.c_cc[VSTART] = 0x15;
    t.c_cc[VSTOP] = 0x17;
    // A node that is not a terminal (/dev/null) still opens: results ignored.
    tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &t);
}

// Asks the serial driver to pass received bytes on at once. An FTDI chip
// otherwise holds them for its latency timer, 16 ms by default, longer than a
// letter's answer may take; in low-latency mode its driver sets the timer to
// 1 ms. The settings are read first and written back with only that flag
// changed, which the driver allows any user. A pseudo-terminal has no such
// settings, an Uno's CDC-ACM driver takes the flag and ignores it, and a
// driver may refuse it: the line works all the same, so none is an error.
void request_low_latency(int fd)
{
    serial_struct settings{};
    if (ioctl(fd, TIOCGSERIAL, &settings) != 0)
        return;
    if (settings.flags & ASYNC_LOW_LATENCY)
        return;
    settings.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &settings);
}

// Why the last open failed, for port_open_error.
int last_open_error = 0;

// Opens the node; only character devices are kept, so a file or disk typed
// by mistake is never written over. The node is looked at before it is
// opened, because opening is not harmless for every kind (a FIFO's writer
// would take us for its reader), and again after, in case it was replaced in
// between. The descriptor is never 0, which means "not open" in the registry.
int open_device(const bytes& path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
        last_open_error = errno;
        return -1;
    }
    if (!S_ISCHR(st.st_mode)) {
        last_open_error = ENOTTY;
        return -1;
    }
    // Close-on-exec, atomic with the open: a program the host starts (a
    // helper, a system() call, even from another thread meanwhile) must not
    // inherit the line, and keep it and its lock after the host let it go.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        last_open_error = errno;
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        close(fd);
        last_open_error = ENOTTY;
        return -1;
    }
    if (fd == 0) {
        // The host closed its standard input; keep 0 free for it. A plain
        // F_DUPFD would drop close-on-exec.
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        fd = moved;
    }
    return fd;
}

// Makes the line this process's alone, as pyserial does: TIOCEXCL has the
// kernel refuse every later open with EBUSY (root's excepted), and the flock
// turns away a program that asks for it, root's too. False when another
// program holds the lock already. Only terminals are held: a lock on a node
// such as /dev/null would be shared with every other user of it.
bool hold_line(int fd)
{
    if (!isatty(fd))
        return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return false;
    ioctl(fd, TIOCEXCL, nullptr);
    return true;
}

// TIOCEXCL stays on the terminal after our close while any other descriptor
// holds it open, so it is taken back first. So does the lock, which belongs
// to the open file and not to the descriptor: a child the host forked (and
// that ran no program) still shares it, so it is given up before the close.
void close_numbered(numbered_port& p)
{
    ioctl(p.fd, TIOCNXCL, nullptr);
    flock(p.fd, LOCK_UN);
    close(p.fd);
    p.fd = 0;
}

// The errors of a line whose device has gone (a hung-up terminal, a USB
// device unplugged) rather than of one call.
bool device_gone(int error) { return error == EIO || error == ENODEV || error == ENXIO; }

// The device went away: its descriptor is closed at once, so that the
// kernel frees the name and the board comes back under the same one.
void lose(numbered_port& p)
{
    close_numbered(p);
    p.lost = true;
}

// A non-blocking read that gives 0 bytes has met the end of the line: on a
// terminal that is a hang-up, which poll confirms. A node such as /dev/null
// also reads 0 bytes and is still there.
bool hung_up(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

// Opens the device as a numbered port's line: held, raw, low latency.
int open_held_line(const bytes& path, const line_settings& s)
{
    line_modes modes;
    if (!control_modes(s.rate, s.data_bits, s.stop_bits, s.handshake, modes))
        return -1;
    const int fd = open_device(path);
    if (fd < 0)
        return -1;
    if (!hold_line(fd)) {
        close(fd);
        last_open_error = EBUSY;
        return -1;
    }
    set_raw(fd, modes, s.handshake);
    request_low_latency(fd);
    return fd;
}

}  // namespace

void ports_init()
{
    if (registry == nullptr)
        registry = new (registry_storage) port_registry;
}

void ports_end()
{
    if (registry == nullptr)
        return;
    for (numbered_port& p : registry->slots)
        if (p.fd != 0)
            close_numbered(p);
    registry->anonymous.reverse();  // oldest first
    for (const anonymous_port& a : registry->anonymous)
        close(a.fd);
    registry->anonymous.clear();
    std::vector<numbered_port>().swap(registry->slots);  // all closed: the same as no slots
}

int32_t port_open(int32_t number, const text_char* device, int32_t rate, int32_t /*parity*/,
                  int32_t data_bits, float stop_bits, int32_t handshake,
                  int32_t /*input_buffer*/, int32_t /*output_buffer*/)
{
    if (registry == nullptr || device == nullptr)
        return 0;
    if (number != PORT_ANY && (number < 0 || number >= PORT_NUMBER_LIMIT))
        return 0;
    line_modes modes;
    if (!control_modes(rate, data_bits, stop_bits, handshake, modes))
        return 0;
    const bytes path = to_system_bytes(device);

    if (number == PORT_ANY) {
        // A probe of the device scan only learns that the device opens. The
        // device may be another program's line: its terminal settings, its
        // driver's settings and the input it has not read yet all stay.
        const int fd = open_device(path);
        if (fd < 0)
            return 0;
        const int32_t handle = new_handle();
        registry->anonymous.push_front({handle, fd});
        return handle;
    }
    auto slot = static_cast<size_t>(number);
    if (slot >= registry->slots.size())
        registry->slots.resize(slot + 1);
    numbered_port& p = registry->slots[slot];
    // Never leak a descriptor over a second open of the number; the old one
    // goes first, or its hold would turn the new one away.
    if (p.fd != 0)
        close_numbered(p);
    p = numbered_port{};
    const line_settings settings{rate, data_bits, stop_bits, handshake};
    const int fd = open_held_line(path, settings);
    if (fd < 0)
        return 0;
    p.fd = fd;
    p.identity = identify_board(path);
    p.settings = settings;
    return fd;
}

int port_open_error() { return last_open_error; }

bool port_wait_input(int32_t port, int32_t limit_ms)
{
    const int fd = port_fd(port);
    if (fd == 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, limit_ms < 0 ? 0 : limit_ms) == 1;
}

bool port_lost(int32_t number)
{
    const numbered_port* p = numbered(number);
    return p != nullptr && p->lost;
}

bool port_reopen(int32_t number)
{
    numbered_port* p = numbered(number);
    if (p == nullptr || !p->lost)
        return false;
    // A name as typed may have gone to another board since: when the board
    // had a serial number, the device must have it too. Opening a board
    // restarts it, so that is looked at first.
    if (!p->identity.usb_serial.empty() && usb_serial_of(p->identity.path) != p->identity.usb_serial)
        return false;
    const int fd = open_held_line(p->identity.path, p->settings);
    if (fd < 0)
        return false;
    p->fd = fd;
    p->lost = false;
    return true;
}

bool port_is_open(int32_t port)
{
    return port_fd(port) != 0;
}

int32_t port_available(int32_t port)
{
    const int fd = port_fd(port);
    if (fd == 0)
        return 0;
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) != 0) {
        if (numbered_port* p = numbered(port); p != nullptr && device_gone(errno))
            lose(*p);
        return 0;
    }
    return count;
}

int32_t port_read(int32_t port, void* buffer, int32_t length)
{
    const int fd = port_fd(port);
    if (fd == 0 || buffer == nullptr || length <= 0)
        return 0;
    const ssize_t n = read(fd, buffer, static_cast<size_t>(length));
    if (numbered_port* p = numbered(port); p != nullptr && (n < 0 ? device_gone(errno) : n == 0 && hung_up(fd)))
        lose(*p);
    return n < 0 ? 0 : static_cast<int32_t>(n);
}

int32_t port_write_text(int32_t port, const text_char* t, int32_t /*format*/)
{
    const int fd = port_fd(port);
    if (fd == 0 || t == nullptr)
        return 0;
    const bytes line = to_line_bytes(t);
    if (line.empty())
        return 0;
    const ssize_t n = write(fd, line.data(), line.size());
    if (numbered_port* p = numbered(port); p != nullptr && n < 0 && device_gone(errno))
        lose(*p);
    return n < 0 ? 0 : static_cast<int32_t>(n);
}

void port_close(int32_t port)
{
    if (registry == nullptr)
        return;
    if (numbered_port* p = numbered(port)) {
        if (p->fd != 0)
            close_numbered(*p);
        *p = numbered_port{};  // closed on purpose: not to be opened again
        return;
    }
    registry->anonymous.remove_if([port](const anonymous_port& a) {
        if (a.handle != port)
            return false;
        close(a.fd);
        return true;
    });
}
