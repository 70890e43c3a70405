// The floating-point environment the library's code runs in. Pascal programs
// (and others) run with the exceptions for invalid operation, division by
// zero and overflow unmasked, so that a fault is SIGFPE; the library's own
// code and the toolkit's code at load are not written for that. Every entry
// from the host (each export, the load and the unload) holds a guard: it
// saves the caller's floating-point control registers, runs the library with
// every exception masked and rounding to nearest, and gives the registers
// back exactly as they were.
//
// x86 (32 and 64-bit): the x87 control word and MXCSR; the x87 runs in full
// precision. The x87 exception flags are cleared before the caller's control
// word comes back: one left set would fire at the caller's next
// floating-point instruction once its control word unmasks it again. (Flags
// the caller had set before the call go with them; MXCSR's come back as they
// were.)
//
// ARM: AArch64's FPCR (the controls) and FPSR (the flags), or the 32-bit VFP's
// FPSCR, which holds both. A flag raises nothing later there, so both come
// back exactly as they were. Most cores (a Raspberry Pi's among them) have
// no trapping at all; the register's other controls (flush to zero, default
// NaN, the rounding mode) matter as much.
#pragma once

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)

#include <cpuid.h>

class fp_environment_guard {
public:
    fp_environment_guard()
    {
        asm volatile("fnstcw %0" : "=m"(caller_control_) : : "memory");
        asm volatile("fldcw %0" : : "m"(LIBRARY_CONTROL) : "memory");
        if (has_sse()) {
            asm volatile("stmxcsr %0" : "=m"(caller_mxcsr_) : : "memory");
            asm volatile("ldmxcsr %0" : : "m"(LIBRARY_MXCSR) : "memory");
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
    static constexpr uint16_t LIBRARY_CONTROL = 0x037F;
    static constexpr uint32_t LIBRARY_MXCSR = 0x1F80;

    // MXCSR exists only with SSE, which an i686 may lack; every x86-64 has it.
    static bool has_sse()
    {
#if defined(__x86_64__)
        return true;
#else
        static const bool sse = [] {
            unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
            return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE) != 0;
        }();
        return sse;
#endif
    }

    uint16_t caller_control_ = 0;
    uint32_t caller_mxcsr_ = 0;
};

#elif defined(__aarch64__)

class fp_environment_guard {
public:
    fp_environment_guard()
    {
        asm volatile("mrs %0, fpcr" : "=r"(caller_control_) : : "memory");
        asm volatile("mrs %0, fpsr" : "=r"(caller_status_) : : "memory");
        asm volatile("msr fpcr, %0" : : "r"(LIBRARY_CONTROL) : "memory");
    }

    ~fp_environment_guard()
    {
        asm volatile("msr fpsr, %0" : : "r"(caller_status_) : "memory");
        asm volatile("msr fpcr, %0" : : "r"(caller_control_) : "memory");
    }

    fp_environment_guard(const fp_environment_guard&) = delete;
    fp_environment_guard& operator=(const fp_environment_guard&) = delete;

private:
    // Linux's initial FPCR: no trap enabled, round to nearest, no flush to
    // zero, no default NaN.
    static constexpr uint64_t LIBRARY_CONTROL = 0;

    uint64_t caller_control_ = 0;
    uint64_t caller_status_ = 0;
};

#elif defined(__arm__)

class fp_environment_guard {
public:
    fp_environment_guard()
    {
        asm volatile("vmrs %0, fpscr" : "=r"(caller_fpscr_) : : "memory");
        asm volatile("vmsr fpscr, %0" : : "r"(LIBRARY_FPSCR) : "memory");
    }

    ~fp_environment_guard() { asm volatile("vmsr fpscr, %0" : : "r"(caller_fpscr_) : "memory"); }

    fp_environment_guard(const fp_environment_guard&) = delete;
    fp_environment_guard& operator=(const fp_environment_guard&) = delete;

private:
    // Linux's initial FPSCR: no trap enabled, round to nearest, no flush to
    // zero, no default NaN, no flag set.
    static constexpr uint32_t LIBRARY_FPSCR = 0;

    uint32_t caller_fpscr_ = 0;
};

#else
#error "fp_environment_guard: no floating-point environment for this architecture"
#endif
