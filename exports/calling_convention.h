// The calling convention of an export, as the table names it. Only 32-bit
// x86 has two: stdcall (the callee removes its arguments) and cdecl. x86-64,
// AArch64 and ARM's hard-float ABI have one C convention, which both forms
// of the table then use: the attribute is left out there rather than
// ignored with a warning for every export.
#pragma once

#if defined(__i386__)
#define CALLING_CONVENTION(convention) __attribute__((convention))
#else
#define CALLING_CONVENTION(convention)
#endif
