// The serial port registry and the one place that knows termios.
#include "link/port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <forward_list>
#include <new>
#include <vector>

namespace {

struct rate_code {
    int32_t rate;
    speed_t code;
};

// The rates a port can be opened at; any other rate is refused.
constexpr rate_code kRates[] = {
    {0, B0},          {50, B50},       {75, B75},       {110, B110},
    {150, B150},      {300, B300},     {600, B600},     {1200, B1200},
    {1800, B1800},    {2400, B2400},   {4800, B4800},   {9600, B9600},
    {19200, B19200},  {38400, B38400}, {57600, B57600}, {115200, B115200},
};

constexpr tcflag_t kDataBits[] = {CS5, CS6, CS7, CS8};  // 5 to 8 data bits

// Numbered ports stay below this; handles start above it, so neither is ever
// taken for the other, and a wild number cannot grow the slot table.
constexpr int32_t kPortNumberLimit = 256;
constexpr int32_t kFirstHandle = 0x10000;

struct anonymous_port {
    int32_t handle;
    int fd;
};

struct port_registry {
    std::vector<int> slots;                  // by port number; 0 = not open
    std::forward_list<anonymous_port> anonymous;  // newest first
    int32_t next_handle = kFirstHandle;
};

// Placed in static storage, with no destructor to run at unload: the
// registry must outlive every other static, since ports_end runs from the
// library's unload hook. ports_end releases what the containers hold.
alignas(port_registry) unsigned char registry_storage[sizeof(port_registry)];
port_registry* registry = nullptr;

// The descriptor behind a designator, or 0 when that port is not open.
int port_fd(int32_t port)
{
    if (registry == nullptr)
        return 0;
    if (port >= 0 && static_cast<size_t>(port) < registry->slots.size())
        return registry->slots[static_cast<size_t>(port)];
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
        h = h == INT32_MAX ? kFirstHandle : h + 1;
    registry->next_handle = h == INT32_MAX ? kFirstHandle : h + 1;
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
    for (const rate_code& r : kRates)
        if (r.rate == rate)
            found = &r;
    if (found == nullptr)
        return false;
    modes.speed = found->code;
    if (data_bits < 5 || data_bits > 8)
        return false;
    modes.cflag |= kDataBits[data_bits - 5];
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

// Opens the node; only character devices are kept, so a file or disk typed
// by mistake is never written over. The node is looked at before it is
// opened, because opening is not harmless for every kind (a FIFO's writer
// would take us for its reader), and again after, in case it was replaced in
// between. The descriptor is never 0, which means "not open" in the registry.
int open_device(const bytes& path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return -1;
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        close(fd);
        return -1;
    }
    if (fd == 0) {
        // The host closed its standard input; keep 0 free for it.
        const int moved = fcntl(fd, F_DUPFD, 1);
        close(fd);
        fd = moved;
    }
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
    for (int& fd : registry->slots)
        if (fd != 0) {
            close(fd);
            fd = 0;
        }
    registry->anonymous.reverse();  // oldest first
    for (const anonymous_port& a : registry->anonymous)
        close(a.fd);
    registry->anonymous.clear();
    std::vector<int>().swap(registry->slots);  // all closed: the same as no slots
}

int32_t port_open(int32_t number, const text_char* device, int32_t rate, int32_t /*parity*/,
                  int32_t data_bits, float stop_bits, int32_t handshake,
                  int32_t /*input_buffer*/, int32_t /*output_buffer*/)
{
    if (registry == nullptr || device == nullptr)
        return 0;
    if (number != PORT_ANY && (number < 0 || number >= kPortNumberLimit))
        return 0;
    line_modes modes;
    if (!control_modes(rate, data_bits, stop_bits, handshake, modes))
        return 0;
    const int fd = open_device(to_system_bytes(device));
    if (fd < 0)
        return 0;

    if (number == PORT_ANY) {
        // A probe of the device scan only learns that the device opens. The
        // device may be another program's line: its terminal settings, its
        // driver's settings and the input it has not read yet all stay.
        const int32_t handle = new_handle();
        registry->anonymous.push_front({handle, fd});
        return handle;
    }
    set_raw(fd, modes, handshake);
    request_low_latency(fd);
    auto slot = static_cast<size_t>(number);
    if (slot >= registry->slots.size())
        registry->slots.resize(slot + 1, 0);
    if (registry->slots[slot] != 0)
        close(registry->slots[slot]);  // never leak a descriptor over a reopen
    registry->slots[slot] = fd;
    return fd;
}

int32_t port_available(int32_t port)
{
    const int fd = port_fd(port);
    if (fd == 0)
        return 0;
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) != 0)
        return 0;
    return count;
}

int32_t port_read(int32_t port, void* buffer, int32_t length)
{
    const int fd = port_fd(port);
    if (fd == 0 || buffer == nullptr || length <= 0)
        return 0;
    const ssize_t n = read(fd, buffer, static_cast<size_t>(length));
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
    return n < 0 ? 0 : static_cast<int32_t>(n);
}

void port_close(int32_t port)
{
    if (registry == nullptr)
        return;
    if (port >= 0 && static_cast<size_t>(port) < registry->slots.size()) {
        int& fd = registry->slots[static_cast<size_t>(port)];
        if (fd != 0) {
            close(fd);
            fd = 0;
        }
        return;
    }
    registry->anonymous.remove_if([port](const anonymous_port& a) {
        if (a.handle != port)
            return false;
        close(a.fd);
        return true;
    });
}
