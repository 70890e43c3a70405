// Records what the port layer hands to tcsetattr and each tcflush, then
// passes the call on to the C library. A definition in the test program takes the place of the C
// library's for the statically linked port layer.
#include "link_support.h"

#include <dlfcn.h>

termios_record& termios_spy()
{
    static termios_record record;
    return record;
}

extern "C" int tcsetattr(int fd, int optional_actions, const termios* attributes) noexcept
{
    using real_tcsetattr = int (*)(int, int, const termios*);
    static const auto real = reinterpret_cast<real_tcsetattr>(dlsym(RTLD_NEXT, "tcsetattr"));
    termios_record& record = termios_spy();
    if (attributes != nullptr)
        record.last = *attributes;
    ++record.calls;
    return real(fd, optional_actions, attributes);
}

extern "C" int tcflush(int fd, int queue_selector) noexcept
{
    using real_tcflush = int (*)(int, int);
    static const auto real = reinterpret_cast<real_tcflush>(dlsym(RTLD_NEXT, "tcflush"));
    termios_spy().flushes.push_back({fd, queue_selector});
    return real(fd, queue_selector);
}
