// The millisecond clock and the sleep that the exchanges and start-up use.
#include "link/port.h"

#include <sys/time.h>
#include <time.h>

namespace {
// The origin is set by the first clock_ms call and stays for the life of the process, so readings
// from different callers can be compared.
bool clock_started = false;
time_t clock_s0 = 0;
}  // namespace

int32_t clock_ms()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    if (!clock_started) {
        // Only the whole second is kept: a first call at 100.250 s reads 250, one at 102.100 s
        // then reads 2100.
        clock_s0 = now.tv_sec;
        clock_started = true;
    }
    return clock_reading(static_cast<int64_t>(now.tv_sec - clock_s0), static_cast<int32_t>(now.tv_usec));
}

int32_t clock_reading(int64_t seconds, int32_t microseconds)
{
    // Unsigned arithmetic wraps like the 32-bit clock it stands for.
    const uint32_t ms = static_cast<uint32_t>(seconds) * 1000u + static_cast<uint32_t>(microseconds / 1000);
    return static_cast<int32_t>(ms);
}

int32_t ms_between(int32_t t0, int32_t t1)
{
    // Signed subtraction could overflow here; unsigned gives 1 from 2147483647 to -2147483648. A
    // clock set back gives a negative result.
    return static_cast<int32_t>(static_cast<uint32_t>(t1) - static_cast<uint32_t>(t0));
}

int32_t elapsed_ms(int32_t t0) { return ms_between(t0, clock_ms()); }

void sleep_us(int32_t us)
{
    if (us < 0)
        return;
    const timespec request{us / 1000000, static_cast<long>(us % 1000000) * 1000L};
    nanosleep(&request, nullptr);
}

void sleep_ms(int32_t ms)
{
    if (ms < 0)
        return;
    // nanosleep refuses a nanosecond part of a full second or more, hence the split: 2500 ms
    // becomes 2 s and 500000000 ns.
    const timespec request{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&request, nullptr);
}
