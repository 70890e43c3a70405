#include "pty_bridge.h"

#include "board.h"

#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_io.h>
#include <sim_irq.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr size_t PENDING_LIMIT = 4096;

avr_irq_t *uart_irq(avr_t *avr, uint32_t which)
{
    return avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), int(which));
}

struct line_speed {
    speed_t code;
    long rate;
};

constexpr line_speed LINE_SPEEDS[] = {
    {B1200, 1200},   {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
    {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
};

// ATmega328P data-space addresses of UART 0's rate registers.
constexpr uint16_t UCSR0A = 0xC0, UBRR0L = 0xC4, UBRR0H = 0xC5;
constexpr uint8_t U2X0 = 1 << 1;

// A receiver samples each bit near its middle, so it reads a frame sent at
// a rate a few per cent off its own; past that it reads another byte, with
// a framing error, or nothing.
constexpr double RATE_TOLERANCE = 0.05;

// What a UART makes of a byte sent at the wrong rate: some other byte.
uint8_t garbled(uint8_t byte)
{
    return uint8_t(byte >> 1 | 0x80);
}

}  // namespace

bool pty_bridge::open(avr_t *avr, const std::string &link, std::string *error)
{
    avr_ = avr;
    // An old link is replaced, never a file that someone keeps there.
    struct stat st{};
    if (!link.empty() && lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        *error = link + " exists and is not a symbolic link";
        return false;
    }
    link_ = link;
    if (!open_line(error))
        return false;

    // No console copy of the output, and no usleep() when the firmware polls
    // an empty receiver: both would cost latency.
    uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~uint32_t(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);

    input_irq_ = uart_irq(avr, UART_IRQ_INPUT);
    avr_irq_register_notify(uart_irq(avr, UART_IRQ_OUTPUT), on_output, this);
    avr_irq_register_notify(uart_irq(avr, UART_IRQ_OUT_XON), on_xon, this);
    avr_irq_register_notify(uart_irq(avr, UART_IRQ_OUT_XOFF), on_xoff, this);
    return true;
}

bool pty_bridge::open_line(std::string *error)
{
    char name[128];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        *error = "openpty failed";
        return false;
    }
    path_ = name;
    clients_ = 0;
    dtr_ = false;

    // Raw from the start, so that a client which does not set the line up
    // itself gets neither echo nor CR translation; the slave end stays open
    // here so that the master never sees a hang-up between two clients.
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    // A USB serial device (cdc_acm, ftdi_sio) starts with HUPCL, so that a
    // close drops DTR until a client clears it; a pseudo-terminal does not.
    raw.c_cflag |= HUPCL;
    cfsetispeed(&raw, B115200);
    cfsetospeed(&raw, B115200);
    tcsetattr(slave_, TCSANOW, &raw);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);

    // The client's open and close of the slave's path stand in for DTR:
    // this end's own descriptor, held since openpty, is never counted.
    opens_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (opens_ < 0 || inotify_add_watch(opens_, name, IN_OPEN | IN_CLOSE) < 0) {
        *error = "cannot watch " + path_ + " for opens";
        return false;
    }
    return point_link(error);
}

// Replaces the link in one step, so that a client never finds it missing
// or pointing nowhere while the board is plugged in.
bool pty_bridge::point_link(std::string *error)
{
    if (link_.empty())
        return true;
    const std::string fresh = link_ + ".new";
    unlink(fresh.c_str());
    if (symlink(path_.c_str(), fresh.c_str()) != 0 || rename(fresh.c_str(), link_.c_str()) != 0) {
        *error = "cannot make the link " + link_ + ": " + std::strerror(errno);
        unlink(fresh.c_str());
        return false;
    }
    return true;
}

void pty_bridge::close_line()
{
    for (int *fd : {&opens_, &slave_, &master_})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    path_.clear();
}

pty_bridge::~pty_bridge()
{
    close_line();
    if (!link_.empty())
        unlink(link_.c_str());
}

void pty_bridge::unplug()
{
    // The link goes with the device, as udev takes a by-id name away: left
    // behind, it would name a terminal number that the next pseudo-terminal
    // made on this machine, anyone's, may be given.
    if (!link_.empty())
        unlink(link_.c_str());
    close_line();
    to_board_.take_all();
    to_host_.take_all();
    pending_.clear();
    arrivals_.clear();
    xoff_ = false;
}

bool pty_bridge::plug(std::string *error)
{
    if (!open_line(error)) {
        close_line();
        return false;
    }
    host_rate_ = 115200;
    power_on();
    return true;
}

void pty_bridge::power_on()
{
    to_board_.take_all();
    to_host_.take_all();
    pending_.clear();
    arrivals_.clear();
    xoff_ = false;
    board::power_on(avr_);
    last_reset_ = board::cycles(avr_);
    line_free_at_ = 0;
    answered_ = true;
    select_model(*model_);
}

void pty_bridge::pump()
{
    if (!plugged())
        return;
    // Past a few kilobytes the terminal keeps the rest, and a client writing
    // faster than the line carries waits, as it would on a real port.
    int64_t now = wall_us();
    char buffer[256];
    ssize_t count;
    std::string written;
    while (pending_.size() + to_board_.size() + written.size() < PENDING_LIMIT &&
           (count = read(master_, buffer, sizeof buffer)) > 0)
        written.append(buffer, size_t(count));
    if (!written.empty()) {
        last_input_us_ = now;
        // A client writes after its open: an open not yet seen comes first.
        watch_opens();
        read_host_rate();
        to_uart(to_board_.add(written, now));
    }
    to_uart(to_board_.due(now));
    to_terminal(to_host_.due(now));
    feed();
}

void pty_bridge::watch_opens()
{
    alignas(inotify_event) char buffer[4096];
    ssize_t count;
    while ((count = read(opens_, buffer, sizeof buffer)) > 0)
        for (ssize_t at = 0; at < count;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->mask & IN_OPEN) {
                if (clients_++ == 0 && !dtr_)
                    reset_board();
                dtr_ = true;
            } else if (event->mask & IN_CLOSE) {
                clients_ = std::max(0, clients_ - 1);
                if (clients_ == 0 && hangs_up_on_close())
                    dtr_ = false;
            }
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
}

// The line's HUPCL as the client left it: the kernel drops DTR at the last
// close only with it.
bool pty_bridge::hangs_up_on_close() const
{
    termios line{};
    return tcgetattr(master_, &line) == 0 && (line.c_cflag & HUPCL) != 0;
}

void pty_bridge::reset_board()
{
    board::reset_from_pin(avr_);
    ++resets_;
    last_reset_ = board::cycles(avr_);
    pending_.clear();
    arrivals_.clear();
    line_free_at_ = 0;
    answered_ = true;
    xoff_ = false;
    to_board_.take_all();
    read_host_rate();
}

void pty_bridge::read_host_rate()
{
    // The master reads the slave's settings: what the client asked for.
    termios line{};
    if (tcgetattr(master_, &line) != 0)
        return;
    for (const line_speed &speed : LINE_SPEEDS)
        if (speed.code == cfgetospeed(&line))
            host_rate_ = speed.rate;
}

bool pty_bridge::rates_match()
{
    const uint8_t *data = avr_->data;
    const long divisor = (long(data[UBRR0H] & 0x0F) << 8 | data[UBRR0L]) + 1;
    const long uart_rate = long(board::CLOCK_HZ) / ((data[UCSR0A] & U2X0) ? 8 : 16) / divisor;
    return std::abs(double(uart_rate - host_rate_)) <= RATE_TOLERANCE * double(host_rate_);
}

void pty_bridge::select_model(const bridge_model &model)
{
    to_uart(to_board_.take_all());
    to_terminal(to_host_.take_all());
    model_ = &model;
    int64_t now = wall_us();
    to_host_.restart(model.flush_period_us, model.send_mark, now, model.hold_from_first_byte);
    to_board_.restart(model.flush_period_us > 0 ? USB_FRAME_US : 0, 0, now);
    feed();
}

int64_t pty_bridge::next_release_us() const
{
    return std::min(to_host_.next_release_us(), to_board_.next_release_us());
}

void pty_bridge::to_uart(const std::string &bytes)
{
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

void pty_bridge::to_terminal(const std::string &bytes)
{
    // A terminal nobody reads fills up; the board would not wait either.
    // Unplugged, the bytes go nowhere.
    if (!bytes.empty() && plugged())
        (void)!write(master_, bytes.data(), bytes.size());
}

void pty_bridge::feed()
{
    // Bytes that come before the firmware has its receiver on are lost, as
    // they would be on the board.
    while (!xoff_ && !pending_.empty()) {
        uint8_t byte = pending_.front();
        pending_.pop_front();
        if (board::uart_listening(avr_)) {
            line_free_at_ = std::max(board::cycles(avr_), line_free_at_) + cycles_per_byte();
            arrivals_.push_back(line_free_at_);
        }
        avr_raise_irq(input_irq_, rates_match() ? byte : garbled(byte));
    }
}

// The UART's frame time (uart_timing.h keeps it the chip's): the arrival
// times must follow the pace at which simavr hands the bytes in.
uint64_t pty_bridge::cycles_per_byte() const
{
    for (avr_io_t *io = avr_->io_port; io != nullptr; io = io->next)
        if (io->irq_ioctl_get == AVR_IOCTL_UART_GETIRQ('0'))
            return reinterpret_cast<avr_uart_t *>(io)->cycles_per_byte;
    return 0;
}

void pty_bridge::on_output(avr_irq_t *, uint32_t value, void *self)
{
    auto *bridge = static_cast<pty_bridge *>(self);
    if (!bridge->plugged())
        return;
    const uint8_t byte = bridge->rates_match() ? uint8_t(value) : garbled(uint8_t(value));
    bridge->to_terminal(bridge->to_host_.add(std::string(1, char(byte)), wall_us()));

    uint64_t now = board::cycles(bridge->avr_);
    while (!bridge->arrivals_.empty() && bridge->arrivals_.front() <= now) {
        bridge->last_arrival_ = bridge->arrivals_.front();
        bridge->arrivals_.pop_front();
        bridge->answered_ = false;
    }
    if (!bridge->answered_) {
        bridge->latency_ = now - bridge->last_arrival_;
        bridge->answered_ = true;
    }
}

void pty_bridge::on_xon(avr_irq_t *, uint32_t, void *self)
{
    auto *bridge = static_cast<pty_bridge *>(self);
    bridge->xoff_ = false;
    bridge->feed();
}

void pty_bridge::on_xoff(avr_irq_t *, uint32_t, void *self)
{
    static_cast<pty_bridge *>(self)->xoff_ = true;
}
