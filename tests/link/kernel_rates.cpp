// The rates a terminal's driver holds, in bit/s, as the kernel reports them.
// <asm/termbits.h> has a struct termios of its own: this file keeps it apart
// from the C library's <termios.h>.
#include "kernel_rates.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool kernel_rates(int fd, line_rates& rates)
{
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    rates = {t.c_ispeed, t.c_ospeed};
    return true;
}
