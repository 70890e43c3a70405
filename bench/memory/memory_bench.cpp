// Resident memory over many text results: each library is loaded in a
// process of its own, with no display, and asked for titre, nea and stdnsb a
// thousand times each, then a million times each. Every export call starts
// the returned-text buffer over, so the second figure should not exceed the
// first by more than a page.
//
//   memory_bench LIBRARY...
#include "exports/calling_convention.h"

#include "support/resident_memory.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using no_argument_text = const void*(CALLING_CONVENTION(stdcall) *)();
using indexed_text = const void*(CALLING_CONVENTION(stdcall) *)(int32_t);

constexpr long WARM_UP_CALLS = 1000;
constexpr long LONG_RUN_CALLS = 1000000;


// Reads every text so that nothing is optimised away and each is touched.
volatile unsigned sink;

void call_each(long times, no_argument_text titre, indexed_text nea, indexed_text stdnsb)
{
    for (long i = 0; i < times; ++i) {
        sink += *static_cast<const unsigned char*>(titre());
        sink += *static_cast<const unsigned char*>(nea(static_cast<int32_t>(i % 8)));   // 6 and 7: empty
        sink += *static_cast<const unsigned char*>(stdnsb(static_cast<int32_t>(i % 6)));  // 4 and 5: empty
    }
}

int measure(const char* path)
{
    unsetenv("DISPLAY");
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "memory_bench: %s\n", dlerror());
        return 1;
    }
    const auto titre = reinterpret_cast<no_argument_text>(dlsym(library, "titre"));
    const auto nea = reinterpret_cast<indexed_text>(dlsym(library, "nea"));
    const auto stdnsb = reinterpret_cast<indexed_text>(dlsym(library, "stdnsb"));
    if (titre == nullptr || nea == nullptr || stdnsb == nullptr) {
        std::fprintf(stderr, "memory_bench: %s lacks titre, nea or stdnsb\n", path);
        return 1;
    }

    call_each(WARM_UP_CALLS, titre, nea, stdnsb);
    const long after_warm_up = resident_bytes();
    call_each(LONG_RUN_CALLS, titre, nea, stdnsb);
    const long after_long_run = resident_bytes();

    const long page = sysconf(_SC_PAGESIZE);
    const long growth = after_long_run - after_warm_up;
    std::printf("%s\n", path);
    std::printf("  resident after %ld calls of each:    %8ld KiB\n", WARM_UP_CALLS, after_warm_up / 1024);
    std::printf("  resident after %ld more of each: %8ld KiB\n", LONG_RUN_CALLS, after_long_run / 1024);
    std::printf("  growth: %ld bytes (%ld pages of %ld): %s\n", growth, growth / page, page,
                growth <= page ? "within one page" : "MORE THAN ONE PAGE");
    std::fflush(stdout);
    return growth <= page ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LIBRARY...\n", argv[0]);
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        // A fresh process for each library: the two must not share a figure.
        const pid_t child = fork();
        if (child == 0)
            _exit(measure(argv[i]));
        int child_status = 1;
        if (child < 0 || waitpid(child, &child_status, 0) != child || !WIFEXITED(child_status) ||
            WEXITSTATUS(child_status) != 0)
            status = 1;
    }
    return status;
}
