// A call made by hand, so that the caller can see what the callee did to the
// stack and the registers: the words are pushed here, the function is called,
// and the stack pointer is read again before anything else touches it.
#pragma once

#include <cstddef>
#include <cstdint>

struct probe_call {
    const void* function;    // in: the function to call
    const uint32_t* words;   // in: its arguments, first argument first
    uint32_t word_count;     // in
    int32_t popped;          // out: bytes the callee removed from the stack
    double st0;              // out: st(0), if the callee left a value there
    uint32_t eax;            // out
    uint16_t fpu_before;     // out: x87 status word before the call
    uint16_t fpu_after;      // out: and after it
};

// The assembly reads and writes these offsets.
static_assert(offsetof(probe_call, function) == 0);
static_assert(offsetof(probe_call, words) == 4);
static_assert(offsetof(probe_call, word_count) == 8);
static_assert(offsetof(probe_call, popped) == 12);
static_assert(offsetof(probe_call, st0) == 16);
static_assert(offsetof(probe_call, eax) == 24);
static_assert(offsetof(probe_call, fpu_before) == 28);
static_assert(offsetof(probe_call, fpu_after) == 30);

extern "C" void stack_probe_call(probe_call* call);

// Values the callee pushed on the x87 register stack (0 to 7).
inline int fpu_pushed(const probe_call& c)
{
    const int top_before = (c.fpu_before >> 11) & 7;
    const int top_after = (c.fpu_after >> 11) & 7;
    return (top_before - top_after) & 7;
}
