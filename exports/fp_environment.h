// The floating-point environment the library's code runs in. Pascal programs
// (and others) run with the exceptions for invalid operation, division by
// zero and overflow unmasked, so that a fault is SIGFPE; the library's own
// code and the toolkit's code at load are not written for that. Every entry
// from the host (each export, the load and the unload) holds a guard: it
// saves the caller's x87 control word and MXCSR, runs the library with every
// exception masked, rounding to nearest in full precision, and gives both
// registers back exactly as they were. The x87 exception flags are cleared
// before the caller's control word comes back: one left set would fire at
// the caller's next floating-point instruction once its control word
// unmasks it again. (Flags the caller had set before the call go with them;
// MXCSR's come back as they were.)
#pragma once

#include <cpuid.h>
#include <cstdint>

class fp_environment_guard {
public:
    fp_environment_guard()
    {
        asm volatile("fnstcw %0" : "=m"(caller_control_) : : "memory");
        asm volatile("fldcw %0" : : "m"(kLibraryControl) : "memory");
        if (has_sse()) {
            asm volatile("stmxcsr %0" : "=m"(caller_mxcsr_) : : "memory");
            asm volatile("ldmxcsr %0" : : "m"(kLibraryMxcsr) : "memory");
        }
    }

    ~fp_environment_guard()
    {
        asm volatile("fnclex\n\tfldcw %0" : : "m"(caller_control_) : "memory");
        // A flag set in MXCSR raises nothing later: the caller's own come
        // back as they were, the library's go.
        if (has_sse())
            asm volatile("ldmxcsr %0" : : "m"(caller_mxcsr_) : "memory");
    }

    fp_environment_guard(const fp_environment_guard&) = delete;
    fp_environment_guard& operator=(const fp_environment_guard&) = delete;

private:
    // Linux's initial settings: all six exceptions masked, 64-bit precision,
    // round to nearest; for SSE the same, without flush to zero.
    static constexpr uint16_t kLibraryControl = 0x037F;
    static constexpr uint32_t kLibraryMxcsr = 0x1F80;

    // MXCSR exists only with SSE, which an i686 may lack.
    static bool has_sse()
    {
        static const bool sse = [] {
            unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
            return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE) != 0;
        }();
        return sse;
    }

    uint16_t caller_control_ = 0;
    uint32_t caller_mxcsr_ = 0;
};
