// The process's resident memory, for the soak and the memory benchmark.
#pragma once

#include <unistd.h>

#include <cstdio>

// Resident set size in bytes, from /proc/self/statm (its second field, in
// pages); -1 when it cannot be read.
inline long resident_bytes()
{
    long size = 0;
    long resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return -1;
    const int read = std::fscanf(statm, "%ld %ld", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}
