// Loads a built library as a host does and calls every one of its exports
// through the stack probe: a stdcall export must remove exactly its argument
// bytes, a cdecl export none; an int32 or a text address must come back in
// eax and a double in st(0). What each call returns is compared with the same
// operation run here, in this process, on the same arguments, so an argument
// that arrives at the wrong place shows up too. Standard output is captured:
// only stdsad may write there, one line per call.
//
//   abi_probe LIBRARY   run the checks; reports on standard error, status 1 on
//                       any failure
//   abi_probe --list    print the export table's symbols, one per line
//
// The display is taken away before the load, so the library skips its two
// dialogs and port 0 stays closed: every exchange gives its no-answer value,
// here and in the library alike.
#include "stack_probe.h"

#include "exports/channels.h"
#include "exports/names.h"
#include "link/port.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using text_result = const text_char*;

// The export table's body of stdsad announces itself first; the line is the
// library's to write, not this process's.
void say_in_stdsad() {}

int failures = 0;

void fail(const char* symbol, const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n", symbol, what.c_str());
    ++failures;
}

std::string printable(const text& t)
{
    std::string s = "\"";
    for (text_char c : t) {
        const auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<text_char>>(c));
        char escaped[12];
        if (u >= 0x20 && u < 0x7F) {
            s += static_cast<char>(u);
        } else {
            std::snprintf(escaped, sizeof escaped, "\\x{%X}", u);
            s += escaped;
        }
    }
    return s + "\"";
}

std::string printable(double v)
{
    char s[40];
    std::snprintf(s, sizeof s, "%.17g", v);
    return s;
}

std::string printable(int32_t v) { return std::to_string(v); }

// --- the arguments ---

// The same values for every export of a shape: a channel index, then a value.
// Exports with a double result get channel 7, which ead reads as one byte
// within about 25 ms instead of waiting a second for a line from the silent board.
template <class T> T sample(size_t position, bool double_result);

template <> int32_t sample<int32_t>(size_t position, bool double_result)
{
    return position == 0 ? (double_result ? 7 : 1) : 301;
}

template <> double sample<double>(size_t position, bool double_result)
{
    return position == 0 ? (double_result ? 7.4 : 1.4) : 100.5;
}

template <class F> struct signature;
template <class R, class... A> struct signature<R(A...)> {
    using result = R;
    using arguments = std::tuple<A...>;
    static constexpr size_t bytes = (0 + ... + sizeof(A));
};

template <class Tuple, size_t... I>
Tuple samples([[maybe_unused]] bool double_result, std::index_sequence<I...>)
{
    return Tuple{sample<std::tuple_element_t<I, Tuple>>(I, double_result)...};
}

// The argument words as the caller pushes them, first argument lowest.
template <class Tuple> std::vector<uint32_t> words_of(const Tuple& arguments)
{
    std::vector<uint32_t> words;
    std::apply(
        [&](const auto&... a) {
            [[maybe_unused]] auto append = [&](const auto& value) {
                static_assert(sizeof value % 4 == 0);
                uint32_t w[sizeof value / 4];
                std::memcpy(w, &value, sizeof value);
                words.insert(words.end(), w, w + sizeof value / 4);
            };
            (append(a), ...);
        },
        arguments);
    return words;
}

// --- the result, where the convention puts it ---

void check_result(const char* symbol, const probe_call& c, int32_t expected)
{
    if (fpu_pushed(c) != 0)
        fail(symbol, "an int32 result left values on the x87 stack");
    const auto got = static_cast<int32_t>(c.eax);
    if (got != expected)
        fail(symbol, "eax holds " + printable(got) + ", expected " + printable(expected));
}

void check_result(const char* symbol, const probe_call& c, double expected)
{
    if (fpu_pushed(c) != 1) {
        fail(symbol, "a double result must leave exactly one value in st(0), it left " +
                         std::to_string(fpu_pushed(c)));
        return;
    }
    if (std::memcmp(&c.st0, &expected, sizeof expected) != 0)
        fail(symbol, "st(0) holds " + printable(c.st0) + ", expected " + printable(expected));
}

void check_result(const char* symbol, const probe_call& c, text_result expected)
{
    if (fpu_pushed(c) != 0)
        fail(symbol, "a text result left values on the x87 stack");
    const auto got = reinterpret_cast<text_result>(static_cast<uintptr_t>(c.eax));
    if (got == nullptr) {
        fail(symbol, "the text address in eax is null");
        return;
    }
    if (c.eax % sizeof(text_char) != 0)
        fail(symbol, "the text address is not aligned on its unit");
    if (text(got) != text(expected))
        fail(symbol, "text " + printable(text(got)) + ", expected " + printable(text(expected)));
}

// --- standard output, captured in a file in memory (it has no name to leave behind) ---

int captured = -1;

off_t captured_size()
{
    struct stat s {};
    fstat(captured, &s);
    return s.st_size;
}

std::string captured_bytes()
{
    std::string all(static_cast<size_t>(captured_size()), '\0');
    if (pread(captured, all.data(), all.size(), 0) != static_cast<ssize_t>(all.size()))
        return "(unreadable)";
    return all;
}

bool capture_stdout()
{
    captured = memfd_create("abi-probe-stdout", MFD_CLOEXEC);
    if (captured < 0)
        return false;
    return dup2(captured, STDOUT_FILENO) == STDOUT_FILENO;
}

const char STDSAD_LINE[] = "dans stdsad\n";
std::string expected_stdout;

// --- one export ---

template <class F, class Oracle>
void check_export(void* library, const char* symbol, const char* convention, size_t table_bytes,
                  Oracle oracle)
{
    using shape = signature<F>;
    using result = typename shape::result;
    const bool stdcall = std::strcmp(convention, "stdcall") == 0;

    if (shape::bytes != table_bytes)
        fail(symbol, "the table gives " + std::to_string(table_bytes) + " argument bytes for parameters of " +
                         std::to_string(shape::bytes));
    void* function = dlsym(library, symbol);
    if (function == nullptr) {
        fail(symbol, "not exported");
        return;
    }

    const auto arguments = samples<typename shape::arguments>(
        std::is_same_v<result, double>, std::make_index_sequence<std::tuple_size_v<typename shape::arguments>>());
    const std::vector<uint32_t> words = words_of(arguments);
    probe_call c{};
    c.function = function;
    c.words = words.data();
    c.word_count = static_cast<uint32_t>(words.size());

    const off_t stdout_before = captured_size();
    stack_probe_call(&c);
    const off_t stdout_written = captured_size() - stdout_before;

    const int32_t expected_pop = stdcall ? static_cast<int32_t>(table_bytes) : 0;
    if (c.popped != expected_pop)
        fail(symbol, std::string(convention) + " export popped " + std::to_string(c.popped) +
                         " bytes, expected " + std::to_string(expected_pop));

    const bool announces = std::strcmp(symbol, "stdsad") == 0;
    const off_t stdout_expected = announces ? static_cast<off_t>(sizeof STDSAD_LINE - 1) : 0;
    if (stdout_written != stdout_expected)
        fail(symbol, "wrote " + std::to_string(stdout_written) + " bytes on standard output (flushed), expected " +
                         std::to_string(stdout_expected));
    if (announces)
        expected_stdout += STDSAD_LINE;

    check_result(symbol, c, static_cast<result>(std::apply(oracle, arguments)));
}

int list_exports()
{
#define EXPORT(symbol, ...) std::puts(#symbol);
#include "exports/exports.def"
#undef EXPORT
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0)
        return list_exports();
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LIBRARY | --list\n", argv[0]);
        return 2;
    }
    if (!capture_stdout()) {
        std::perror("abi_probe: capturing standard output");
        return 2;
    }

    // Without a display the library answers both dialogs as if closed.
    unsetenv("DISPLAY");
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "abi_probe: %s\n", dlerror());
        return 2;
    }
    if (captured_size() != 0)
        fail("load", "wrote on standard output: " + captured_bytes());

    // This process's own copy of the operations, in the same state as the
    // library's: registry up, port 0 closed, every output state 0.
    ports_init();
    output_state_clear();

#define EXPORT(symbol, convention, result, parameters, argument_bytes, body)              \
    check_export<result parameters>(library, #symbol, #convention, argument_bytes,          \
                                    [] parameters -> result { return static_cast<result>(body); });
#include "exports/exports.def"
#undef EXPORT

    std::fflush(stdout);
    if (captured_bytes() != expected_stdout)
        fail("stdout", "holds \"" + captured_bytes() + "\", expected \"" + expected_stdout + "\"");

    dlclose(library);
    std::fprintf(stderr, "abi_probe %s: %s\n", argv[1], failures == 0 ? "all exports behave" : "FAILED");
    return failures == 0 ? 0 : 1;
}
