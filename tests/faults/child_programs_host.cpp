// The programs a measurement program starts (a helper, a spreadsheet, a
// system() call) must not keep the board. A 32-bit host loads the library
// with a board double as port 0, starts three long-lived children: a program
// run by fork and exec, one by posix_spawn, and a fork that runs no program
// (a worker process of the host's own); then it unloads the library and
// loads it again. The second load must open the board, and the children that
// run a program must hold no descriptor of it. The fork without exec keeps
// its copy of every descriptor, so the board's lock must not go with it.
//
//   child_programs_host LIBRARY
//
// The dialogs of both loads are answered by run_with_board.py --loads 2.
// Status: 0 as expected, 1 a child holds the board or the board is locked at
// the second load, 3 the library or an export missing, 4 the board not
// reached (the device dialog got the wrong text).
#include "host_support.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int FAILED = 1;
constexpr int MISSING = 3;
constexpr int BOARD_NOT_REACHED = 4;

struct child {
    const char* how;
    pid_t pid;
    bool runs_program;  // else a fork that keeps all it inherited
};

// Each child reads `input` as its standard input and ends when the host's
// end of it closes, so none outlives the host, however the host ends.
pid_t fork_and_exec(int input)
{
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(input, STDIN_FILENO);
        execl("/bin/cat", "cat", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

pid_t spawn(int input)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    pid_t pid = -1;
    char* argv[] = {const_cast<char*>("cat"), nullptr};
    const int error = posix_spawn(&pid, "/bin/cat", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

pid_t fork_only(int input, int host_end)
{
    const pid_t pid = fork();
    if (pid == 0) {
        close(host_end);
        char byte;
        while (read(input, &byte, 1) != 0) {
        }
        _exit(0);
    }
    return pid;
}

// Waits until the child runs cat: posix_spawn returns only then on glibc,
// but not under QEMU's user-mode emulation, which makes its vfork a fork.
bool runs_cat(pid_t pid)
{
    const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    for (int look = 0; look < 500; ++look) {
        char name[32] = {};
        const int fd = open(comm.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t n = fd >= 0 ? read(fd, name, sizeof name - 1) : -1;
        if (fd >= 0)
            close(fd);
        if (n > 0 && std::string(name, static_cast<size_t>(n)) == "cat\n")
            return true;
        usleep(10000);
    }
    return false;
}

// True when a program holds the device's lock (flock), as a child that
// kept the first load's descriptor does.
bool locked(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

using reading = int32_t (*)(int32_t);

// Loads the library and reads A0: the board double's answer when port 0 is
// open. Null when the library or its export is missing.
void* load_and_read(const std::string& library, int32_t& value)
{
    void* handle = load_library(library, true);
    if (handle == nullptr)
        return nullptr;
    const auto cea = reinterpret_cast<reading>(find_export(handle, "cea"));
    if (cea == nullptr)
        return nullptr;
    value = cea(0);
    return handle;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: child_programs_host LIBRARY\n");
        return 2;
    }
    const std::string library = argv[1];
    signal(SIGPIPE, SIG_IGN);
    const auto board = instant_board();

    int32_t first = 0;
    void* handle = load_and_read(library, first);
    if (handle == nullptr)
        return MISSING;
    std::printf("first load: ea 0 -> %d\n", first);
    if (first != LINE_ANSWER)
        return BOARD_NOT_REACHED;

    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0)
        return FAILED;
    const std::vector<child> children = {
        {"fork and exec", fork_and_exec(input[0]), true},
        {"posix_spawn", spawn(input[0]), true},
        {"fork without exec", fork_only(input[0], input[1]), false},
    };
    close(input[0]);
    int status = 0;
    for (const child& c : children)
        if (c.pid <= 0 || (c.runs_program && !runs_cat(c.pid))) {
            std::printf("%s: the child did not start\n", c.how);
            status = FAILED;
        }

    dlclose(handle);
    std::printf("unloaded\n");
    for (const child& c : children)
        if (c.pid > 0 && c.runs_program) {
            const int held = descriptors_on(board->path(), std::to_string(c.pid));
            std::printf("%s: the child holds %d descriptor(s) of the board\n", c.how, held);
            if (held != 0)
                status = FAILED;
        }
    const bool lock_kept = locked(board->path());
    std::printf("after the unload the board is %slocked\n", lock_kept ? "" : "not ");
    std::fflush(stdout);

    std::printf("load 2\n");
    std::fflush(stdout);
    int32_t second = 0;
    handle = load_and_read(library, second);
    if (handle == nullptr)
        return MISSING;
    std::printf("second load: ea 0 -> %d\n", second);
    if (second != LINE_ANSWER && status == 0)
        status = lock_kept || locked(board->path()) ? FAILED : BOARD_NOT_REACHED;
    dlclose(handle);

    close(input[1]);
    for (const child& c : children)
        if (c.pid > 0)
            waitpid(c.pid, nullptr, 0);
    std::printf("status %d\n", status);
    return status;
}
