#include "pty_bridge.h"

#include "board.h"

#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_io.h>
#include <sim_irq.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr size_t PENDING_LIMIT = 4096;

avr_irq_t *uart_irq(avr_t *avr, uint32_t which)
{
    return avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), int(which));
}

}  // namespace

bool pty_bridge::open(avr_t *avr, std::string *error)
{
    avr_ = avr;
    char name[128];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        *error = "openpty failed";
        return false;
    }
    path_ = name;

    // Raw from the start, so that a client which does not set the line up
    // itself gets neither echo nor CR translation; the slave end stays open
    // here so that the master never sees a hang-up between two clients.
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    cfsetispeed(&raw, B115200);
    cfsetospeed(&raw, B115200);
    tcsetattr(slave_, TCSANOW, &raw);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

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

pty_bridge::~pty_bridge()
{
    if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
}

void pty_bridge::pump()
{
    // Past a few kilobytes the terminal keeps the rest, and a client writing
    // faster than the line carries waits, as it would on a real port.
    int64_t now = wall_us();
    char buffer[256];
    ssize_t count;
    while (pending_.size() + to_board_.size() < PENDING_LIMIT &&
           (count = read(master_, buffer, sizeof buffer)) > 0)
        to_uart(to_board_.add(std::string(buffer, size_t(count)), now));
    to_uart(to_board_.due(now));
    to_terminal(to_host_.due(now));
    feed();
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
    if (!bytes.empty())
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
        avr_raise_irq(input_irq_, byte);
    }
}

// simavr's frame time, which it works out from UBRR0 itself (a little longer
// than the real 10 bits): the arrival times must follow simavr's pace.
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
    bridge->to_terminal(bridge->to_host_.add(std::string(1, char(value)), wall_us()));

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
