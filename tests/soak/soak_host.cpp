// A soak: a 32-bit host loads a library with a board double answering at
// once as port 0 (run it through tests/faults/run_with_board.py, which
// answers the dialogs), then makes a long run of mixed calls through the real
// exports: channel names, identity texts, binary outputs and their read-back,
// PWM outputs, letter readings, "EA" and "EB" readings, and the double forms.
// Resident memory (/proc/self/statm) and open descriptors (/proc/self/fd) are
// read once the run has settled and again at its end; neither may grow.
//
//   soak_host CALLS LIBRARY
//
// Every result is checked: numbers against what the instant board answers,
// texts against the first text the same call gave. Status: 0 as expected,
// 1 a wrong result or growth, 2 a bad command line, 3 an export missing,
// 4 the board was not reached.
#include "exports/calling_convention.h"
#include "host_support.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {

using text_result = const void*;
using indexed_text = text_result(CALLING_CONVENTION(stdcall) *)(int32_t);
using indexed_text_c = text_result(CALLING_CONVENTION(cdecl) *)(int32_t);
using double_text = text_result(CALLING_CONVENTION(stdcall) *)(double);
using no_argument_text = text_result(CALLING_CONVENTION(stdcall) *)();
using no_argument_text_c = text_result(CALLING_CONVENTION(cdecl) *)();
using indexed_int = int32_t(CALLING_CONVENTION(stdcall) *)(int32_t);
using indexed_int_c = int32_t(CALLING_CONVENTION(cdecl) *)(int32_t);
using indexed_double = double(CALLING_CONVENTION(stdcall) *)(int32_t);
using double_double = double(CALLING_CONVENTION(stdcall) *)(double);
using two_ints = int32_t(CALLING_CONVENTION(stdcall) *)(int32_t, int32_t);
using two_ints_c = int32_t(CALLING_CONVENTION(cdecl) *)(int32_t, int32_t);
using int_double = double(CALLING_CONVENTION(stdcall) *)(int32_t, double);

// Growth allowed between the settled start and the end. The heap in use
// moves by the byte: one block of 16 bytes kept by one kind of call in
// twenty would pass its bound within five thousand calls. Resident memory
// moves by pages and also holds what the toolkit's font thread loads when
// it likes (64 kB steps were seen), hence its looser bound.
constexpr long HEAP_GROWTH_BYTES = 4 * 1024;
constexpr long RESIDENT_GROWTH_BYTES = 256 * 1024;
constexpr long SETTLE_CALLS = 20000;
constexpr long FORGET_RECEIVED_EVERY = 1000;  // the double keeps what it received

int width = 8;
long wrong = 0;
long late_letters = 0;
constexpr long WRONG_SHOWN = 20;

std::map<std::pair<int, int32_t>, std::string> first_texts;

void report_wrong(long call, const char* what, const std::string& detail)
{
    if (++wrong <= WRONG_SHOWN)
        std::fprintf(stderr, "call %ld: %s %s\n", call, what, detail.c_str());
}

// The units of a text as bytes, for comparison.
std::string units_of(text_result p)
{
    std::string s;
    if (p == nullptr)
        return "(null)";
    const size_t unit = width == 16 ? 2 : 1;
    for (const char* c = static_cast<const char*>(p);; c += unit) {
        if (c[0] == 0 && (unit == 1 || c[1] == 0))
            return s;
        s.append(c, unit);
        if (s.size() > 1024)
            return "(no terminator)";
    }
}

// A text must be the one the same call gave the first time.
void check_text(long call, int kind, int32_t index, text_result t)
{
    const std::string units = units_of(t);
    const auto key = std::make_pair(kind, index);
    const auto found = first_texts.find(key);
    if (found == first_texts.end())
        first_texts.emplace(key, units);
    else if (found->second != units)
        report_wrong(call, "a text changed", "for call kind " + std::to_string(kind));
}

template <class T>
void check_value(long call, const char* what, T got, T want)
{
    if (got != want)
        report_wrong(call, what, std::to_string(got) + " instead of " + std::to_string(want));
}

struct exports {
    indexed_text nea, nead, neb, nsa, nsad, nsb;
    indexed_text_c cnsb;
    double_text neadouble, nsbdouble;
    no_argument_text titre, stdtitre, detail, stddetail;
    no_argument_text_c ctitre, cdetail;
    two_ints sb;
    two_ints_c csa;
    indexed_int rsb, ea;
    indexed_int_c ceb;
    indexed_double ead;
    double_double rsbdouble;
    int_double sad;
};

template <class F> bool find(void* library, const char* name, F& f)
{
    f = reinterpret_cast<F>(find_export(library, name));
    return f != nullptr;
}

bool find_all(void* library, exports& e)
{
    return find(library, "nea", e.nea) && find(library, "nead", e.nead) && find(library, "neb", e.neb) &&
           find(library, "nsa", e.nsa) && find(library, "nsad", e.nsad) && find(library, "nsb", e.nsb) &&
           find(library, "cnsb", e.cnsb) && find(library, "neadouble", e.neadouble) &&
           find(library, "nsbdouble", e.nsbdouble) && find(library, "titre", e.titre) &&
           find(library, "stdtitre", e.stdtitre) && find(library, "detail", e.detail) &&
           find(library, "stddetail", e.stddetail) && find(library, "ctitre", e.ctitre) &&
           find(library, "cdetail", e.cdetail) && find(library, "sb", e.sb) && find(library, "csa", e.csa) &&
           find(library, "rsb", e.rsb) && find(library, "ea", e.ea) && find(library, "ceb", e.ceb) &&
           find(library, "ead", e.ead) && find(library, "rsbdouble", e.rsbdouble) && find(library, "sad", e.sad);
}

// One call of the mix, chosen by its number: twenty kinds in turn, five of
// them exchanges with the board.
void one_call(const exports& e, long i)
{
    const auto n = static_cast<int32_t>(i / 20);
    switch (i % 20) {
    case 0: check_text(i, 0, n % 8, e.nea(n % 8)); break;
    case 1: check_text(i, 1, n % 13, e.nead(n % 13)); break;
    case 2: check_text(i, 2, n % 5, e.neb(n % 5)); break;
    case 3: check_text(i, 3, n % 5, e.nsa(n % 5)); break;
    case 4: check_text(i, 4, n % 5, e.nsad(n % 5)); break;
    case 5: check_text(i, 5, n % 6, e.nsb(n % 6)); break;
    case 6: check_text(i, 6, 0, e.titre()); break;
    case 7: check_text(i, 7, n % 2, n % 2 ? e.ctitre() : e.stdtitre()); break;
    case 8: check_text(i, 8, n % 2, n % 2 ? e.cdetail() : e.detail()); break;
    case 9: check_text(i, 9, 0, e.stddetail()); break;
    case 10: check_value(i, "sb", e.sb(n % 9, n % 3), n % 3); break;
    case 11: check_value(i, "rsb", e.rsb(n % 9), n % 3); break;
    case 12: check_value(i, "csa", e.csa(n % 5, n % 256), (n % 256) / 2); break;
    case 13: {
        const double volts = e.ead(6 + n % 6);
        if (volts == NO_LETTER_VOLTS)
            ++late_letters;
        else
            check_value(i, "ead of a letter", volts, LETTER_VOLTS);
        break;
    }
    case 14: check_value(i, "ea", e.ea(n % 6), LINE_ANSWER); break;
    case 15: check_value(i, "ceb", e.ceb(n % 4), BINARY_ANSWER); break;
    case 16: check_text(i, 16, n % 13, e.neadouble((n % 13) + 0.4)); break;
    case 17: check_value(i, "rsbdouble", e.rsbdouble(n % 9), static_cast<double>(n % 3)); break;
    case 18: check_value(i, "sad", e.sad(n % 4, 100.4), 25.0); break;
    case 19: check_text(i, 19, n % 6, n % 2 ? e.cnsb(n % 6) : e.nsbdouble(n % 6)); break;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::atol(argv[1]) <= SETTLE_CALLS) {
        std::fprintf(stderr, "usage: soak_host CALLS LIBRARY   (CALLS above %ld)\n", SETTLE_CALLS);
        return 2;
    }
    const long total = std::atol(argv[1]);
    const std::string path = argv[2];
    width = text_width_of(path);

    const auto board = instant_board();
    void* library = load_library(path, true);
    exports e{};
    if (library == nullptr || !find_all(library, e))
        return 3;
    if (e.ea(0) != LINE_ANSWER) {
        std::fprintf(stderr, "the board was not reached: the device dialog did not get its path\n");
        return 4;
    }

    long resident_start = 0;
    long heap_start = 0;
    int descriptors_start = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < total; ++i) {
        if (i == SETTLE_CALLS) {
            resident_start = resident_bytes();
            heap_start = heap_in_use();
            descriptors_start = open_descriptors();
        }
        if (i % FORGET_RECEIVED_EVERY == 0)
            board->clear_received();
        one_call(e, i);
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - t0;
    const long resident_end = resident_bytes();
    const long heap_end = heap_in_use();
    const int descriptors_end = open_descriptors();
    dlclose(library);

    std::fprintf(stderr,
                 "soak %s: %ld calls in %.1f s (%.0f calls/s); after %ld calls and at the end: "
                 "resident memory %ld kB and %ld kB, heap in use %ld and %ld bytes, open descriptors %d and %d; "
                 "%ld wrong results; %ld letters answered too late\n",
                 path.c_str(), total, seconds.count(), total / seconds.count(), SETTLE_CALLS,
                 resident_start / 1024, resident_end / 1024, heap_start, heap_end, descriptors_start,
                 descriptors_end, wrong, late_letters);
    bool ok = wrong == 0;
    if (heap_end - heap_start > HEAP_GROWTH_BYTES) {
        std::fprintf(stderr, "FAIL the heap in use grew by %ld bytes\n", heap_end - heap_start);
        ok = false;
    }
    if (descriptors_end != descriptors_start) {
        std::fprintf(stderr, "FAIL descriptors went from %d to %d\n", descriptors_start, descriptors_end);
        ok = false;
    }
    if (resident_end - resident_start > RESIDENT_GROWTH_BYTES) {
        std::fprintf(stderr, "FAIL resident memory grew by %ld kB\n", (resident_end - resident_start) / 1024);
        ok = false;
    }
    return ok ? 0 : 1;
}
