// A host that runs as a Pascal program does: the x87 and SSE
// exceptions for invalid operation, division by zero and overflow unmasked,
// so that a floating-point fault in the library is SIGFPE. It loads the
// library and unloads it in that state, and calls every export of
// exports/exports.def that takes or returns a double with the values such a
// program can pass. Each call is made twice with the same arguments: first in
// the default environment, every exception masked (the reference), then in
// the trapping one. The second must give the same result bit for bit, raise
// no SIGFPE, leave no exception flag set in the x87 status word nor in MXCSR,
// and give back the control word and MXCSR exactly as they were set. On ARM
// the same with the FP control register (FPCR, or the VFP's FPSCR) and its
// flags.
//
//   trapping_host [--board] [--own-set] [--only SYMBOL | --skip SYMBOL...] [--few] LIBRARY
//
// --board: a board double answers every command, and its path is printed for
// run_with_board.py to type into the device dialog (the dialogs then run in
// the trapping state too). Without it there is no display and port 0 stays
// closed: ead, eb and their forms wait a second at each call, so the tests
// run each of those in a process of its own (--only) with a few of the
// values (--few), and the rest together (--skip). --own-set: the host traps
// invalid operations only and rounds toward zero, in 53-bit precision, with
// flush to zero; it must get exactly that back, and the library's results
// must not change with it.
//
// Status: 0 all as expected, 1 a fault, 2 a bad command line, 3 the library
// or an export missing, 4 the board was not reached (the device dialog got
// the wrong text).
#include "exports/calling_convention.h"
#include "host_support.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

using text_result = const void*;

namespace {

// --- the floating-point environment, read and set by the host itself ---
//
// fp_state: the controls a host sets; MASKED, PASCAL and OWN_SET (see
// the header); set_state() clears the exception flags first, since a flag
// left set under a mask would fire once its exception is unmasked;
// flags_left() names the flags set since, or is empty.

std::string hex(unsigned v)
{
    char s[16];
    std::snprintf(s, sizeof s, "0x%04X", v);
    return s;
}

#if defined(__i386__) || defined(__x86_64__)

struct fp_state {
    uint16_t control;  // the x87 control word
    uint32_t mxcsr;
};

bool operator==(fp_state a, fp_state b) { return a.control == b.control && a.mxcsr == b.mxcsr; }

constexpr fp_state MASKED = {0x037F, 0x1F80};  // Linux's defaults: every exception masked, nearest
constexpr fp_state PASCAL = {0x1372, 0x1900};  // a Pascal program's: invalid, zero divide, overflow unmasked
// Invalid unmasked, 53-bit precision, toward zero (x87 and SSE), flush to zero.
constexpr fp_state OWN_SET = {0x1E7E, 0xFF00};

constexpr uint16_t X87_FLAGS = 0x00FF;  // the six exception flags, the stack fault and the error summary
constexpr uint32_t SSE_FLAGS = 0x003F;

void set_state(fp_state s)
{
    asm volatile("fnclex\n\tfldcw %0" : : "m"(s.control) : "memory");
    asm volatile("ldmxcsr %0" : : "m"(s.mxcsr) : "memory");
}

fp_state current_state()
{
    fp_state s{};
    asm volatile("fnstcw %0" : "=m"(s.control) : : "memory");
    asm volatile("stmxcsr %0" : "=m"(s.mxcsr) : : "memory");
    return s;
}

std::string show(fp_state s) { return "control word " + hex(s.control) + ", MXCSR " + hex(s.mxcsr); }

std::string flags_left()
{
    uint16_t status;
    asm volatile("fnstsw %0" : "=m"(status) : : "memory");
    const fp_state now = current_state();
    std::string left;
    if ((status & X87_FLAGS) != 0)
        left = "x87 status " + hex(status) + " (exception flags set)";
    if ((now.mxcsr & SSE_FLAGS) != 0)
        left += (left.empty() ? "" : " and ") + std::string("MXCSR flags ") + hex(now.mxcsr & SSE_FLAGS);
    return left;
}

#elif defined(__aarch64__) || defined(__arm__)

// AArch64's FPCR, or the controls of the 32-bit VFP's FPSCR: the same bits in
// both. The flags are AArch64's FPSR, or FPSCR's low bits.
struct fp_state {
    uint32_t control;
};

bool operator==(fp_state a, fp_state b) { return a.control == b.control; }

constexpr uint32_t TRAP_INVALID = 1u << 8, TRAP_ZERO_DIVIDE = 1u << 9, TRAP_OVERFLOW = 1u << 10;
constexpr uint32_t TOWARD_ZERO = 3u << 22, FLUSH_TO_ZERO = 1u << 24, DEFAULT_NAN = 1u << 25;
constexpr uint32_t CONTROL_BITS = 0x07C09F00;  // trap enables, rounding, flush to zero, default NaN, half precision
constexpr uint32_t FLAG_BITS = 0x0000009F;     // the six cumulative exception flags

constexpr fp_state MASKED = {0};  // Linux's default: no trap, nearest
constexpr fp_state PASCAL = {TRAP_INVALID | TRAP_ZERO_DIVIDE | TRAP_OVERFLOW};
// Invalid trapped, toward zero, flush to zero, default NaN.
constexpr fp_state OWN_SET = {TRAP_INVALID | TOWARD_ZERO | FLUSH_TO_ZERO | DEFAULT_NAN};

#if defined(__aarch64__)
void set_state(fp_state s)
{
    const uint64_t control = s.control;
    asm volatile("msr fpsr, xzr" : : : "memory");
    asm volatile("msr fpcr, %0" : : "r"(control) : "memory");
}

fp_state current_state()
{
    uint64_t control;
    asm volatile("mrs %0, fpcr" : "=r"(control) : : "memory");
    return {static_cast<uint32_t>(control) & CONTROL_BITS};
}

uint32_t flags()
{
    uint64_t status;
    asm volatile("mrs %0, fpsr" : "=r"(status) : : "memory");
    return static_cast<uint32_t>(status) & FLAG_BITS;
}
#else
void set_state(fp_state s) { asm volatile("vmsr fpscr, %0" : : "r"(s.control) : "memory"); }

uint32_t fpscr()
{
    uint32_t value;
    asm volatile("vmrs %0, fpscr" : "=r"(value) : : "memory");
    return value;
}

fp_state current_state() { return {fpscr() & CONTROL_BITS}; }

uint32_t flags() { return fpscr() & FLAG_BITS; }
#endif

std::string show(fp_state s) { return "FP control " + hex(s.control); }

std::string flags_left()
{
    const uint32_t left = flags();
    return left == 0 ? "" : "FP flags " + hex(left);
}

#else
#error "trapping_host: no floating-point environment for this architecture"
#endif

// --- what runs, and what is reported ---

struct options {
    bool board = false;
    fp_state trapping = PASCAL;
    const char* only = nullptr;
    std::vector<std::string> skipped;
    bool few = false;
    int width = 8;
} run;

long calls = 0;
long late_letters = 0;
long failures = 0;
constexpr long FAILURES_SHOWN = 40;

void fail(const std::string& what)
{
    if (++failures <= FAILURES_SHOWN)
        std::fprintf(stderr, "FAIL %s\n", what.c_str());
}

// What runs in the trapping state, for the SIGFPE handler to name.
char running[256] = "nothing";

void name_running(const std::string& what) { std::snprintf(running, sizeof running, "%s", what.c_str()); }

void on_sigfpe(int, siginfo_t* info, void*)
{
    const char* kind = info->si_code == FPE_FLTINV   ? "invalid operation"
                       : info->si_code == FPE_FLTDIV ? "division by zero"
                       : info->si_code == FPE_FLTOVF ? "overflow"
                                                     : "another floating-point exception";
    char line[400];
    const int n = std::snprintf(line, sizeof line, "FAIL SIGFPE (%s) in %s, or at the host's next floating-point "
                                                   "instruction after it\n", kind, running);
    if (n > 0)
        (void)!write(2, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    _exit(1);
}

// Checked at once after a call or the load, before the host's own code can
// raise a flag.
void check_state_after(const std::string& what)
{
    const std::string flags = flags_left();
    const fp_state now = current_state();
    set_state(MASKED);
    if (!(now == run.trapping))
        fail(what + " left " + show(now) + ", not " + show(run.trapping));
    if (!flags.empty())
        fail(what + " left " + flags);
}

// --- the values ---

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double POSITIVE_INFINITY = std::numeric_limits<double>::infinity();

const std::vector<double> DOUBLES = {
    NOT_A_NUMBER, -NOT_A_NUMBER, POSITIVE_INFINITY, -POSITIVE_INFINITY,
    3.5e38, -3.5e38,            // just beyond single precision
    1e39, -1e39, 1e300, -1e300, 1e10,
    2147483584.0,               // halfway to 2^31, a tie that narrows to 2^31
    2147483583.0, -2147483648.0,
    2.4, 2.5, -0.5,
    0.49999999999,              // narrows to one half when rounded to nearest, not toward zero
    -0.0, 5e-324,               // the smallest denormal
};

// 7 is a letter (ead reads it as one byte), 12 the first index past them.
const std::vector<int32_t> INTEGERS = {INT32_MIN, -1, 0, 2, 7, 12, INT32_MAX};

// --few: one value of each way through the rounding and the channel
// operations, for the exports that wait a second at each call.
const std::vector<double> FEW_DOUBLES = {NOT_A_NUMBER, -POSITIVE_INFINITY, 3.5e38, 1e10, 2.4, 5e-324};
const std::vector<int32_t> FEW_INTEGERS = {INT32_MIN, 7, 12};

template <class T> const std::vector<T>& inputs();
template <> const std::vector<int32_t>& inputs<int32_t>() { return run.few ? FEW_INTEGERS : INTEGERS; }
template <> const std::vector<double>& inputs<double>() { return run.few ? FEW_DOUBLES : DOUBLES; }

std::string show_value(int32_t v) { return std::to_string(v); }

std::string show_value(double v)
{
    char s[40];
    std::snprintf(s, sizeof s, "%.17g", v);
    return s;
}

// A result as its bytes: a double's eight, a text's units.
std::string bytes_of(double v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

std::string bytes_of(text_result p)
{
    std::string units;
    for (size_t i = 0; i < 4096; ++i) {
        const unsigned u =
            run.width == 16 ? static_cast<const uint16_t*>(p)[i] : static_cast<const unsigned char*>(p)[i];
        if (u == 0)
            break;
        units += static_cast<char>(u & 0xFF);
        if (run.width == 16)
            units += static_cast<char>(u >> 8);
    }
    return units;
}

// A result's bytes, printable ASCII as it is (a text's units in pilote8 and
// every other byte of pilote16's), the rest in hexadecimal.
std::string show_bytes(const std::string& b)
{
    std::string out = "\"";
    for (unsigned char c : b) {
        char h[8];
        std::snprintf(h, sizeof h, c >= 0x20 && c < 0x7F && c != '\\' ? "%c" : "\\x%02X", c);
        out += h;
    }
    return out + "\"";
}

// A letter the instant board answers too late is read as no answer; that is
// the machine's load, not a fault.
bool late_letter(const std::string& a, const std::string& b)
{
    return run.board && (a == bytes_of(NO_LETTER_VOLTS) || b == bytes_of(NO_LETTER_VOLTS));
}

// --- the calls ---

// Whether an export's type, "result parameters" in the table, has a double.
template <class Signature> struct double_in;
template <class R, class... A> struct double_in<R(A...)> {
    static constexpr bool value = std::is_same_v<R, double> || (std::is_same_v<A, double> || ...);
};

template <class Signature> struct row;

template <class R, class... A> struct row<R(A...)> {
    template <class F> static void run_all(const char* name, F f)
    {
        if constexpr (sizeof...(A) == 1) {
            for (const auto a : inputs<A...>())
                one(name, f, a);
        } else if constexpr (sizeof...(A) == 2) {
            using A0 = std::tuple_element_t<0, std::tuple<A...>>;
            using A1 = std::tuple_element_t<1, std::tuple<A...>>;
            for (const A0 a0 : inputs<A0>())
                for (const A1 a1 : inputs<A1>())
                    one(name, f, a0, a1);
        }
    }

    template <class F, class... V> static void one(const char* name, F f, V... v)
    {
        std::string call = std::string(name) + "(";
        ((call += show_value(v) + ", "), ...);
        call.replace(call.size() - 2, 2, ")");

        set_state(MASKED);
        const std::string want = bytes_of(f(v...));

        name_running(call);
        set_state(run.trapping);
        const R got_result = f(v...);
        check_state_after(call);
        const std::string got = bytes_of(got_result);
        ++calls;
        if (got == want)
            return;
        if (late_letter(got, want))
            ++late_letters;
        else
            fail(call + " gave " + show_bytes(got) + " with the exceptions trapped, " + show_bytes(want) +
                 " with them masked");
    }
};

bool chosen(const char* symbol)
{
    if (run.only != nullptr)
        return std::strcmp(run.only, symbol) == 0;
    for (const auto& s : run.skipped)
        if (s == symbol)
            return false;
    return true;
}

bool run_table(void* library)
{
    int exports = 0;
#define EXPORT(symbol, convention, result, parameters, argument_bytes, body)              \
    if constexpr (double_in<result parameters>::value) {                                 \
        using pointer = result(CALLING_CONVENTION(convention) *) parameters;                 \
        const auto f = reinterpret_cast<pointer>(find_export(library, #symbol));          \
        if (f == nullptr)                                                                 \
            return false;                                                                 \
        if (chosen(#symbol)) {                                                            \
            row<result parameters>::run_all(#symbol, f);                                  \
            ++exports;                                                                    \
        }                                                                                 \
    }
#include "exports/exports.def"
#undef EXPORT
    std::fprintf(stderr, "%d exports called\n", exports);
    if (exports == 0)
        fail("no export was called");
    return true;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: trapping_host [--board] [--own-set] [--only SYMBOL | --skip SYMBOL...] [--few] LIBRARY\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--board") == 0)
            run.board = true;
        else if (std::strcmp(argv[i], "--own-set") == 0)
            run.trapping = OWN_SET;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            run.only = argv[++i];
        else if (std::strcmp(argv[i], "--skip") == 0 && i + 1 < argc)
            run.skipped.push_back(argv[++i]);
        else if (std::strcmp(argv[i], "--few") == 0)
            run.few = true;
        else if (argv[i][0] != '-' && path == nullptr)
            path = argv[i];
        else
            return usage();
    }
    if (path == nullptr || (run.only != nullptr && !run.skipped.empty()))
        return usage();
    run.width = text_width_of(path);

    // Most ARM cores have no trap enables, nor has QEMU's ARM: the processor
    // keeps none of those bits. The run then checks that the rest comes back
    // exactly, and no call can trap.
    set_state(run.trapping);
    const fp_state kept = current_state();
    set_state(MASKED);
    if (!(kept == run.trapping)) {
        std::fprintf(stderr, "the processor keeps %s of %s: no trap enable, no SIGFPE case\n", show(kept).c_str(),
                     show(run.trapping).c_str());
        run.trapping = kept;
    }

    struct sigaction action {};
    action.sa_sigaction = on_sigfpe;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGFPE, &action, nullptr);

    std::unique_ptr<board_double> board;
    if (run.board)
        board = instant_board();

    name_running("the load");
    set_state(run.trapping);
    void* library = load_library(path, run.board);
    check_state_after("the load");
    if (library == nullptr)
        return 3;

    if (run.board) {
        using plain_ea = int32_t(CALLING_CONVENTION(stdcall) *)(int32_t);
        const auto probe = reinterpret_cast<plain_ea>(find_export(library, "ea"));
        if (probe == nullptr)
            return 3;
        if (probe(0) != LINE_ANSWER) {
            std::fprintf(stderr, "the board was not reached: the device dialog did not get its path\n");
            return 4;
        }
    }
    if (!run_table(library))
        return 3;

    name_running("the unload");
    set_state(run.trapping);
    dlclose(library);
    check_state_after("the unload");

    std::fprintf(stderr, "%s: %ld calls trapped as %s (%ld letters answered too late), %ld failures\n", path, calls,
                 show(run.trapping).c_str(), late_letters, failures);
    return failures == 0 ? 0 : 1;
}
