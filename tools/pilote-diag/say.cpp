/*
 * Prints one formatted line to stdout, padded on the left, and flushes it.
 */
#include "say.h"

#include <cstdarg>
#include <cstdio>

void say(int indent, const char* format, ...)
{
    // An empty string padded to a width of indent prints that many spaces, and none for 0.
    std::printf("%*s", indent, "");
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}
