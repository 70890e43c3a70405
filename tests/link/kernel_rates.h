// The kernel's own record of a line's rates, free of the C library's encoding
// of its speed constants.
#pragma once

#include <cstdint>

struct line_rates {
    uint32_t input;
    uint32_t output;
};

// False when fd is not a terminal.
bool kernel_rates(int fd, line_rates& rates);
