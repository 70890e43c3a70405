/*
 * Holds both descriptors of a raw pseudo-terminal and pushes whole strings through its
 * non-blocking master, polling while there is no room. unplug() may come before destruction.
 */
#include "support/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

pty_line::pty_line()
{
    char name[128];
    termios raw{};
    // Raw mode keeps the terminal from echoing bytes or translating ones such as '\r'.
    cfmakeraw(&raw);
    if (openpty(&master_, &slave_, name, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    path_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

pty_line::~pty_line()
{
    unplug();
    close(slave_);
}

void pty_line::write_all(const std::string& bytes)
{
    size_t done = 0;
    while (master_ >= 0 && done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pollfd p{master_, POLLOUT, 0};
            poll(&p, 1, 10);
        }
    }
}

void pty_line::unplug()
{
    if (master_ >= 0)
        close(master_);
    // The -1 makes a second call, such as the destructor's, do nothing and ends write_all()'s
    // loop.
    master_ = -1;
}
