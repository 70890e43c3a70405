// Bad host input through the real exports: a 32-bit host loads pilote8.so or
// pilote16.so by path and calls every export of exports/exports.def with the
// extreme and odd integers and doubles a careless measurement program can
// pass. Each result is compared with what a model of the channel operations
// gives for the same body of the table, and each call must come back within
// its limit.
//
//   bad_input_host [--board] [--only SYMBOL] [--no-timing] LIBRARY
//
// Without --board there is no display: the dialogs are skipped, port 0 stays
// closed, and every exchange gives its no-answer value. An exchange that then
// waits for its limit (ea, ead of an "EA" index, eb) is run only with a few
// representative inputs and only under --only, one export per process, so
// that those seconds are spent side by side. With --board, a board double
// answers every command at once; its path is printed for run_with_board.py,
// which types it into the device dialog, and every call runs with every
// input.
//
// Status: 0 all as expected, 1 a wrong result or a time limit missed, 2 a bad
// command line, 3 the library or an export missing, 4 the board was not
// reached (the device dialog got the wrong text).
#include "exports/calling_convention.h"
#include "host_support.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

using text_result = const void*;

namespace {

struct options {
    bool board = false;
    const char* only = nullptr;
    bool timing = true;
    int width = 8;
} run;

long calls = 0;
long stdsad_calls = 0;
long late_letters = 0;  // letters the board answered after their limit
long failures = 0;
constexpr long FAILURES_SHOWN = 40;

// Limits for one call, in milliseconds, generous for a loaded machine.
constexpr double AT_ONCE_MS = 300;
constexpr double LINE_LIMIT_MIN_MS = 950;
constexpr double LINE_LIMIT_MAX_MS = 3000;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

const std::vector<int32_t> INTEGERS = {
    INT32_MIN, INT32_MIN + 1, -49, -48, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
    207,    // 48 + 207 = 255, the last byte
    208,    // 48 + 208 = 256: a zero channel character in pilote8
    300, 65488 /* 48 + 65488 = 65536: zero in both widths */, 65535, 65537, INT32_MAX,
};

// Each double with the integer round_nearest must make of it: single
// precision first, halves away from zero, INT32_MIN for NaN and out of range.
const std::vector<std::pair<double, int32_t>> ROUNDING = {
    {nan, INT32_MIN},          {inf, INT32_MIN},          {-inf, INT32_MIN},
    {1e10, INT32_MIN},         {-1e10, INT32_MIN},        {1.7976931348623157e308, INT32_MIN},
    {2147483647.0, INT32_MIN},  // narrows to 2^31
    {2147483520.0, 2147483520}, // the last single below 2^31
    {-2147483648.0, INT32_MIN}, {-2147483904.0, INT32_MIN},
    {0.0, 0},                  {-0.0, 0},                 {1e-300, 0},              {5e-324, 0},
    {0.5, 1},                  {-0.5, -1},                {1.5, 2},                 {2.5, 3},
    {-2.5, -3},                {0.49999999999, 1},        {0.49999997, 0},          {-0.49999997, -1},
    {5.5, 6},                  {6.0, 6},                  {6.4999, 6},              {11.5, 12},
    {12.0, 12},                {16777217.0, 16777216},    {16777219.0, 16777220},
};

const std::vector<double>& doubles()
{
    static std::vector<double> values;
    if (values.empty())
        for (const auto& r : ROUNDING)
            values.push_back(r.first);
    return values;
}

template <class T> const std::vector<T>& inputs();
template <> const std::vector<int32_t>& inputs<int32_t>() { return INTEGERS; }
template <> const std::vector<double>& inputs<double>() { return doubles(); }

// The few inputs a waiting exchange is tried with: the extremes, the zero
// channel character, and the first index past the letters.
bool representative(int32_t v) { return v == INT32_MIN || v == -48 || v == 12 || v == INT32_MAX; }
bool representative(double v) { return std::isnan(v) || v == 1e10 || v == -0.5 || v == 11.5; }

}  // namespace

// What each operation gives, from the rules of the channel operations, the
// names and the identity texts; the export table's bodies are evaluated in
// here against these in place of the library's own.
namespace model {

bool waits = false;        // set by an exchange that waits for a silent board
bool late_letter = false;  // set by a letter, which the board may answer too late
int16_t state[9];

int32_t round_nearest(double x)
{
    for (const auto& r : ROUNDING)
        if (r.first == x || (std::isnan(r.first) && std::isnan(x)))
            return r.second;
    std::fprintf(stderr, "no rounding given for %.17g\n", x);
    std::abort();
}

bool letter(int32_t n) { return n >= 6 && n <= 11; }

int32_t ea(int32_t)
{
    waits = !run.board;
    return run.board ? LINE_ANSWER : 0;
}

double ead(int32_t n)
{
    if (letter(n)) {
        late_letter = run.board;
        return run.board ? LETTER_VOLTS : NO_LETTER_VOLTS;
    }
    waits = !run.board;
    return run.board ? LINE_ANSWER * 5.0 / 1024.0 : 0.0;
}

int32_t eb(int32_t)
{
    waits = !run.board;
    return run.board ? BINARY_ANSWER : 0;
}

int32_t sa(int32_t, int32_t v) { return v / 2; }
double sad(int32_t n, double x) { return sa(n, round_nearest(x)) / 2.0; }

int32_t sb(int32_t n, int32_t v)
{
    if (n < 0 || n > 8)
        return 0;  // beyond output_state: nothing is stored
    state[n] = static_cast<int16_t>(static_cast<uint16_t>(v));
    return state[n];
}

int32_t rsa(int32_t) { return 0; }
double rsad(int32_t) { return 0.0; }
int32_t rsb(int32_t n) { return n >= 0 && n <= 8 ? state[n] : 0; }
void say_in_stdsad() {}

std::string from_table(int32_t n, const std::vector<std::string>& names)
{
    return n >= 0 && static_cast<size_t>(n) < names.size() ? names[static_cast<size_t>(n)] : "";
}

std::string nea(int32_t n) { return n >= 0 && n <= 5 ? "EA" + std::to_string(n) : ""; }

std::string nead(int32_t n)
{
    if (n >= 0 && n <= 5)
        return "EA" + std::to_string(n) + " (V)";
    if (letter(n))
        return "EA" + std::to_string(n - 6) + " monocar";
    return "";
}

std::string neb(int32_t n) { return from_table(n, {"EB0 br 2", "EB1 br 4", "EB2 br 7", "EB3 br8"}); }

std::string nsa(int32_t n)
{
    return from_table(n, {"SA 0..255 (PWM) br3", "SA 0..255(PWM) br5", "SA 0..255(PWM) br6", "SA 0..255(PWM) br9"});
}

std::string nsad(int32_t n)
{
    return from_table(n, {"SA 0..255(PWM) br3", "SA 0..255(PWM) br5", "SA 0..255(PWM) br6", "SA 0..255(PWM) br9"});
}

std::string nsb(int32_t n) { return from_table(n, {"SB0 br. 10", "SB1 br11", "SB2 br 12", "SB3 br 13 (diode)"}); }

// Texts as the bytes of their units; "é" is 0xE9 and "û" 0xFB in both widths.
std::string titre() { return "Arduino 115200bps"; }
std::string stdtitre() { return "Arduino"; }
std::string detail() { return "Pilote pour Arduino (115200bauds), par Varnotel, le 13 d\xe9" "cembre 2012"; }
std::string stddetail() { return "Arduino 2009, par Varnotel, le 14 ao\xfbt 2012"; }
std::string ctitre() { return stdtitre(); }
std::string cdetail() { return stddetail(); }

}  // namespace model

namespace {

template <class R> struct expected { using type = R; };
template <> struct expected<text_result> { using type = std::string; };

// The no-answer volts as a result of type R (only doubles carry volts).
template <class R> typename expected<R>::type expected_type_of(double volts)
{
    if constexpr (std::is_same_v<R, double>)
        return volts;
    else
        return typename expected<R>::type();
}

std::string show(int32_t v) { return std::to_string(v); }

std::string show(double v)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

std::string show(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        char hex[8];
        std::snprintf(hex, sizeof hex, c < 0x20 || c > 0x7E ? "\\x%02X" : "%c", c);
        out += hex;
    }
    return out + "\"";
}

template <class... V> std::string show_args(V... v)
{
    std::string out;
    ((out += (out.empty() ? "" : ", ") + show(v)), ...);
    return out;
}

// The text at p as the bytes of its units, or why it cannot be read.
bool read_text(text_result p, std::string& units, std::string& problem)
{
    constexpr size_t MOST_UNITS = 4096;
    if (p == nullptr) {
        problem = "a null text";
        return false;
    }
    if (run.width == 16 && reinterpret_cast<uintptr_t>(p) % 2 != 0) {
        problem = "a UTF-16 text at an odd address";
        return false;
    }
    for (size_t i = 0; i < MOST_UNITS; ++i) {
        const unsigned u = run.width == 16 ? static_cast<const uint16_t*>(p)[i]
                                           : static_cast<const unsigned char*>(p)[i];
        if (u == 0)
            return true;
        if (u > 0xFF) {
            problem = "a unit above 0xFF";
            return false;
        }
        units += static_cast<char>(u);
    }
    problem = "no terminator within 4096 units";
    return false;
}

bool same(int32_t got, int32_t want, std::string& shown)
{
    shown = show(got);
    return got == want;
}

bool same(double got, double want, std::string& shown)
{
    shown = show(got);
    return got == want;
}

bool same(text_result got, const std::string& want, std::string& shown)
{
    std::string units;
    if (!read_text(got, units, shown))
        return false;
    shown = show(units);
    return units == want;
}

// Reports go to standard error: standard output is the library's, for the
// line of stdsad.
void fail(const std::string& what)
{
    if (++failures <= FAILURES_SHOWN)
        std::fprintf(stderr, "FAIL %s\n", what.c_str());
}

template <class Signature> struct row;

template <class R, class... A> struct row<R(A...)> {
    template <class Real, class Model>
    static void run_all(const char* name, Real real, Model model)
    {
        if constexpr (sizeof...(A) == 0) {
            one(name, real, model);
        } else if constexpr (sizeof...(A) == 1) {
            for (const auto a : inputs<A...>())
                one(name, real, model, a);
        } else {
            using A0 = std::tuple_element_t<0, std::tuple<A...>>;
            using A1 = std::tuple_element_t<1, std::tuple<A...>>;
            for (const A0 a0 : inputs<A0>())
                for (const A1 a1 : inputs<A1>())
                    one(name, real, model, a0, a1);
        }
    }

    template <class Real, class Model, class... V>
    static void one(const char* name, Real real, Model model, V... v)
    {
        model::waits = false;
        model::late_letter = false;
        const typename expected<R>::type want = model(v...);
        const bool only_this = run.only != nullptr && std::strcmp(run.only, name) == 0;
        if (model::waits ? !(only_this && (representative(v) && ...))
                         : run.only != nullptr)
            return;  // waiting exchanges only under --only, the others only without it

        const auto t0 = std::chrono::steady_clock::now();
        const R got = real(v...);
        const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - t0;
        ++calls;
        if (std::strcmp(name, "stdsad") == 0)
            ++stdsad_calls;

        const std::string call = std::string(name) + "(" + show_args(v...) + ")";
        std::string shown;
        if (model::late_letter && same(got, expected_type_of<R>(NO_LETTER_VOLTS), shown))
            ++late_letters;
        else if (!same(got, want, shown))
            fail(call + " gave " + shown + ", not " + show(want));
        if (!run.timing)
            return;
        if (model::waits && (ms.count() < LINE_LIMIT_MIN_MS || ms.count() > LINE_LIMIT_MAX_MS))
            fail(call + " took " + show(ms.count()) + " ms, not just over 1000");
        if (!model::waits && ms.count() > AT_ONCE_MS)
            fail(call + " took " + show(ms.count()) + " ms, not at once");
    }
};

bool run_table(void* library)
{
    int rows = 0;
    // Each row: a pointer of the export's own convention, and the model of
    // its body. The model's results are converted as the export converts.
#define EXPORT(symbol, convention, result, parameters, argument_bytes, body)                       \
    {                                                                                              \
        using pointer = result(CALLING_CONVENTION(convention) *) parameters;                          \
        const auto f = reinterpret_cast<pointer>(find_export(library, #symbol));                   \
        if (f == nullptr)                                                                          \
            return false;                                                                          \
        using namespace model;                                                                     \
        row<result parameters>::run_all(                                                           \
            #symbol, [f](auto... v) { return f(v...); },                                           \
            [] parameters { return static_cast<typename expected<result>::type>(body); });         \
        ++rows;                                                                                    \
    }
#include "exports/exports.def"
#undef EXPORT
    std::fprintf(stderr, "%d exports in the table\n", rows);
    return true;
}

// Runs the table with standard output caught in a file, then checks that it
// holds the line of stdsad once for each of its calls, and nothing else.
bool run_table_catching_output(void* library)
{
    std::fflush(stdout);
    FILE* caught = std::tmpfile();
    const int saved = dup(1);
    if (caught == nullptr || saved < 0 || dup2(fileno(caught), 1) < 0)
        return run_table(library);
    const bool ran = run_table(library);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);

    std::string expected;
    for (long i = 0; i < stdsad_calls; ++i)
        expected += "dans stdsad\n";
    std::string got;
    std::rewind(caught);
    for (int c; (c = std::fgetc(caught)) != EOF;)
        got += static_cast<char>(c);
    std::fclose(caught);
    if (got != expected)
        fail("standard output held " + std::to_string(got.size()) + " bytes, not " +
             std::to_string(stdsad_calls) + " lines \"dans stdsad\"");
    return ran;
}

int usage()
{
    std::fprintf(stderr, "usage: bad_input_host [--board] [--only SYMBOL] [--no-timing] LIBRARY\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--board") == 0)
            run.board = true;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            run.only = argv[++i];
        else if (std::strcmp(argv[i], "--no-timing") == 0)
            run.timing = false;
        else if (argv[i][0] != '-' && path == nullptr)
            path = argv[i];
        else
            return usage();
    }
    if (path == nullptr)
        return usage();
    run.width = text_width_of(path);

    std::unique_ptr<board_double> board;
    if (run.board)
        board = instant_board();
    const int descriptors_before = open_descriptors();
    void* library = load_library(path, run.board);
    if (library == nullptr)
        return 3;
    // The toolkit keeps its display connection after an unload, so with a
    // display only the board's own device is counted.
    const auto held = [&] { return run.board ? descriptors_on(board->path()) : open_descriptors(); };
    const int held_before = run.board ? 1 : descriptors_before;  // the double's own slave descriptor

    if (run.board) {
        // The device dialog may have got the wrong text: a key press lost.
        using plain_ea = int32_t(CALLING_CONVENTION(stdcall) *)(int32_t);
        const auto probe = reinterpret_cast<plain_ea>(find_export(library, "ea"));
        if (probe == nullptr)
            return 3;
        if (probe(0) != LINE_ANSWER) {
            std::fprintf(stderr, "the board was not reached: the device dialog did not get its path\n");
            return 4;
        }
    }
    if (run.board && held() != 2) {
        std::fprintf(stderr, "port 0 is not open on the board's device\n");
        return 4;
    }
    if (!run_table_catching_output(library))
        return 3;
    dlclose(library);

    const int held_after = held();
    std::fprintf(stderr,
                 "%s: %ld calls (%ld of stdsad, %ld letters answered too late), %ld failures; "
                 "descriptors before the load %d, after the unload %d%s\n",
                 path, calls, stdsad_calls, late_letters, failures, held_before, held_after,
                 run.board ? " on the board's device" : "");
    if (held_after != held_before)
        fail("the unload left descriptors open");
    return failures == 0 ? 0 : 1;
}
