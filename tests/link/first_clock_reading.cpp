// Prints the first clock_ms reading of a fresh process.
#include "link/port.h"

#include <cstdio>

int main()
{
    const int32_t first = clock_ms();
    std::printf("%d\n", static_cast<int>(first));
    return 0;
}
