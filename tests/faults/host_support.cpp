/*
 * Lets a host program run a library against a board with fixed answers and see what it leaves
 * behind. A host creates the board first, because its printed path is needed to answer the dialog
 * that the load may wait in, then loads the library and compares its readings. Exports are reached
 * through the handle by name, and a failed lookup or count comes back as null or -1.
 */
#include "host_support.h"

#include "exports/calling_convention.h"

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

std::unique_ptr<board_double> instant_board()
{
    auto board = std::make_unique<board_double>();
    const std::string line = std::to_string(LINE_ANSWER) + "\r";
    board->on("\r\r", line);   // an "EA" command and its two CRs
    board->on("EA\r", line);   // "EA" cut short by a zero channel character
    board->on("EB", std::string(1, static_cast<char>(BINARY_ANSWER)));
    for (const char* letter : {"I", "J", "K", "L", "M", "N"})
        board->on(letter, std::string(1, static_cast<char>(LETTER_ANSWER)));
    // Flushed at once: piped output is buffered, and the load may block before the reader sees the
    // path.
    std::printf("device %s\n", board->path().c_str());
    std::fflush(stdout);
    return board;
}

void* load_library(const std::string& path, bool with_display)
{
    // Must come before dlopen, which runs the library's initialisers before it returns.
    if (!with_display)
        unsetenv("DISPLAY");
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        std::printf("cannot load %s: %s\n", path.c_str(), dlerror());
    else
        std::printf("loaded %s\n", path.c_str());
    std::fflush(stdout);
    return library;
}

int wrong_readings(void* library, const double* letter_volts, const int32_t* line_counts)
{
    using ea_form = int32_t CALLING_CONVENTION(stdcall) (*)(int32_t);
    using ead_form = double CALLING_CONVENTION(stdcall) (*)(int32_t);
    // The pointer types must carry the exports' own convention: in 32-bit stdcall the callee pops
    // the arguments, so a mismatch would unbalance the stack.
    const auto ea = reinterpret_cast<ea_form>(find_export(library, "ea"));
    const auto ead = reinterpret_cast<ead_form>(find_export(library, "ead"));
    if (ea == nullptr || ead == nullptr)
        return -1;
    int wrong = 0;
    for (int32_t i = 0; i < 6; ++i) {
        const double v = ead(6 + i);
        // Exact comparison holds because a byte times 5 / 256 has no rounding: 32 gives exactly
        // 0.625.
        if (v != letter_volts[i]) {
            std::printf("letter %d: %g V, not %g\n", 6 + i, v, letter_volts[i]);
            ++wrong;
        }
    }
    for (int32_t i = 0; i < 6; ++i) {
        const int32_t v = ea(i);
        if (v != line_counts[i]) {
            std::printf("EA%d: %d, not %d\n", i, v, line_counts[i]);
            ++wrong;
        }
    }
    return wrong;
}

int text_width_of(const std::string& path)
{
    const std::string tail = "16.so";
    // The size test comes first because the unsigned subtraction would wrap for a path shorter
    // than five characters.
    return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0 ? 16 : 8;
}

void* find_export(void* library, const char* name)
{
    void* f = dlsym(library, name);
    if (f == nullptr)
        std::printf("missing export %s\n", name);
    return f;
}

long heap_in_use()
{
    const struct mallinfo2 m = mallinfo2();
    // Blocks that malloc maps separately appear only in hblkhd.
    return static_cast<long>(m.uordblks + m.hblkhd);
}

int open_descriptors()
{
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(fds))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(fds);
    return count - 1;  // the directory's own descriptor
}

int descriptors_on(const std::string& path, const std::string& process)
{
    const std::string folder = "/proc/" + process + "/fd/";
    DIR* fds = opendir(folder.c_str());
    if (fds == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(fds)) {
        char target[256];
        const std::string link = folder + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // readlink adds no terminator, so n sets the length; "." and ".." are no links and fail
        // here.
        if (n > 0 && path == std::string(target, static_cast<size_t>(n)))
            ++count;
    }
    closedir(fds);
    return count;
}
