// Shared pieces of the fuzz targets: turning the fuzzer's bytes into texts
// of the build, and a check that stops the run with a message the way a
// crash would, so the input is kept as an artifact.
#pragma once

#include "text/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// The input as units of the build, up to its first zero unit: one byte per
// unit in pilote8, two bytes (little-endian, as on i386) per unit in pilote16.
inline text units_from(const uint8_t* data, size_t size)
{
    text t;
    if (sizeof(text_char) == 1) {
        for (size_t i = 0; i < size && data[i] != 0; ++i)
            t += static_cast<text_char>(data[i]);
    } else {
        for (size_t i = 0; i + 1 < size; i += 2) {
            const auto u = static_cast<text_char>(data[i] | (data[i + 1] << 8));
            if (u == 0)
                break;
            t += u;
        }
    }
    return t;
}

// The input as a zero-terminated byte string, cut at its first zero byte.
inline bytes bytes_from(const uint8_t* data, size_t size)
{
    bytes b;
    for (size_t i = 0; i < size && data[i] != 0; ++i)
        b += static_cast<char>(data[i]);
    return b;
}
