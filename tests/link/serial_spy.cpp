// Stands in for a serial driver's settings (TIOCGSERIAL, TIOCSSERIAL) and
// records every call for them; every other request, and these two while no
// driver is present, goes on to the C library. A definition in the test
// program takes the place of the C library's for the statically linked port
// layer.
#include "link_support.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdarg>

serial_driver_record& serial_spy()
{
    static serial_driver_record record;
    return record;
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    using real_ioctl = int (*)(int, unsigned long, void*);
    static const auto real = reinterpret_cast<real_ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);

    serial_driver_record& driver = serial_spy();
    if (request != TIOCGSERIAL && request != TIOCSSERIAL)
        return real(fd, request, argument);
    driver.calls.push_back({fd, request});
    if (!driver.present)
        return real(fd, request, argument);
    auto* settings = static_cast<serial_struct*>(argument);
    if (request == TIOCGSERIAL) {
        *settings = driver.settings;
        return 0;
    }
    if (driver.refuses_set) {
        errno = EPERM;
        return -1;
    }
    driver.settings = *settings;
    return 0;
}
