// The rates a terminal's driver holds, in bit/s, as the kernel reports them.
// <asm/termbits.h> has a struct termios of its own: this file keeps it apart
// from the C library's <termios.h>. Its B constants are the kernel's codes.
#include "kernel_rates.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace {

// The kernel's speed codes, for the control modes of TCGETS.
constexpr struct { tcflag_t code; uint32_t rate; } KERNEL_CODES[] = {
    {B0, 0},         {B50, 50},       {B75, 75},       {B110, 110},   {B134, 134},
    {B150, 150},     {B200, 200},     {B300, 300},     {B600, 600},   {B1200, 1200},
    {B1800, 1800},   {B2400, 2400},   {B4800, 4800},   {B9600, 9600}, {B19200, 19200},
    {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
};

bool rate_of(tcflag_t code, uint32_t& rate)
{
    for (const auto& k : KERNEL_CODES)
        if (k.code == code) {
            rate = k.rate;
            return true;
        }
    return false;
}

}  // namespace

bool kernel_rates(int fd, line_rates& rates)
{
    termios2 t2{};
    if (ioctl(fd, TCGETS2, &t2) == 0) {
        rates = {t2.c_ispeed, t2.c_ospeed};
        return true;
    }
    // QEMU's user-mode emulation passes TCGETS on but not TCGETS2: the
    // control modes' codes then tell, an input code of 0 meaning "as output".
    termios t{};
    if (ioctl(fd, TCGETS, &t) != 0)
        return false;
    const tcflag_t output = t.c_cflag & CBAUD;
    const tcflag_t input = (t.c_cflag >> IBSHIFT) & CBAUD;
    if (!rate_of(output, rates.output) || !rate_of(input == 0 ? output : input, rates.input))
        return false;
    return true;
}
