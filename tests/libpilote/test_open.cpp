// Opening a board: by path, the errors and their messages, one handle per
// board, a board another program holds, close-on-exec.
#include "libpilote_fixture.h"

#include "support/scratch_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

using firmware = recording_double::firmware;

namespace {

std::set<int> open_descriptors()
{
    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    while (const dirent* e = readdir(dir))
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(dir))
            fds.insert(std::atoi(e->d_name));
    closedir(dir);
    return fds;
}

int64_t ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

TEST(open, by_path_the_board_answers_at_once)
{
    recording_double board;
    board.set_reading(0, 300);
    pilote_board* h = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(pilote_open(board.path().c_str(), &h), PILOTE_OK) << pilote_message();
    EXPECT_LT(ms_since(t0), 1000) << "a board that answers is not waited for as if it booted";
    EXPECT_STREQ(pilote_path(h), board.path().c_str());
    EXPECT_STREQ(pilote_message(), "");
    // A recording left running by a program that died is stopped first.
    EXPECT_EQ(board.received().rfind("RX\r", 0), 0u);
    pilote_close(h);
}

TEST(open, what_does_not_open_says_why)
{
    scratch_dir dir;
    const std::string file = dir.path + "/not-a-device";
    std::ofstream(file) << "x";
    const struct {
        const char* what;
        std::string path;
        pilote_status status;
        std::string said;
    } cases[] = {
        {"no such device", dir.path + "/ttyACM9", PILOTE_NO_DEVICE, "ttyACM9"},
        {"a file", file, PILOTE_NO_DEVICE, "not a serial device"},
        {"empty", "", PILOTE_ARGUMENT, "empty"},
    };
    setenv("LC_ALL", "C", 1);
    for (const auto& c : cases) {
        pilote_board* h = reinterpret_cast<pilote_board*>(1);
        EXPECT_EQ(pilote_open(c.path.c_str(), &h), c.status) << c.what;
        EXPECT_EQ(h, nullptr) << c.what;
        EXPECT_NE(std::string(pilote_message()).find(c.said), std::string::npos) << c.what << ": " << pilote_message();
    }
    EXPECT_EQ(pilote_open("/dev/null", nullptr), PILOTE_ARGUMENT);
    unsetenv("LC_ALL");
}

TEST(open, messages_follow_the_locale)
{
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    pilote_board* h = nullptr;
    EXPECT_EQ(pilote_open("/nonexistent/ttyACM0", &h), PILOTE_NO_DEVICE);
    EXPECT_NE(std::string(pilote_message()).find("pas de tel périphérique"), std::string::npos) << pilote_message();
    unsetenv("LC_ALL");
    EXPECT_STREQ(pilote_status_name(PILOTE_NO_RECORDING), "PILOTE_NO_RECORDING");
}

// A line the user may not open: the message gives pilote-diag's fix. Root
// opens anything, so a root run tries it as nobody, in a child.
TEST(open, permission_refused_says_the_fix)
{
    recording_double board;
    setenv("LC_ALL", "C", 1);
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(board.path().c_str(), 0), 0);
        pilote_board* h = nullptr;
        EXPECT_EQ(pilote_open(board.path().c_str(), &h), PILOTE_PERMISSION);
        EXPECT_NE(std::string(pilote_message()).find("adduser"), std::string::npos) << pilote_message();
        chmod(board.path().c_str(), 0620);
    } else {
        // Root opens anything: the open is tried as nobody. Only the effective
        // ids change, and come back: a forked child of this process, whose
        // double runs a thread, could inherit a lock held at the fork (one of
        // the sanitizer's allocator's) and spin on it for ever.
        ASSERT_EQ(chmod(board.path().c_str(), 0600), 0);
        ASSERT_EQ(setegid(65534), 0);
        ASSERT_EQ(seteuid(65534), 0);
        pilote_board* h = nullptr;
        const pilote_status s = pilote_open(board.path().c_str(), &h);
        const std::string said = pilote_message();
        ASSERT_EQ(seteuid(0), 0);
        ASSERT_EQ(setegid(0), 0);
        EXPECT_EQ(s, PILOTE_PERMISSION);
        EXPECT_NE(said.find("sudo adduser \"$USER\" dialout"), std::string::npos) << said;
    }
    unsetenv("LC_ALL");
}

TEST(open, a_board_that_never_answers)
{
    recording_double board(firmware::silent);
    pilote_board* h = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(pilote_open(board.path().c_str(), &h), PILOTE_NO_ANSWER);
    EXPECT_LT(ms_since(t0), 6000);
    EXPECT_NE(std::string(pilote_message()).find("pilote-diag --flash"), std::string::npos) << pilote_message();
    // The line was let go: it opens again.
    recording_double again;
    EXPECT_EQ(pilote_open(again.path().c_str(), &h), PILOTE_OK) << pilote_message();
    pilote_close(h);
}

TEST(open, one_handle_per_board)
{
    opened_board b;
    pilote_board* second = nullptr;
    EXPECT_EQ(pilote_open(b.board.path().c_str(), &second), PILOTE_BUSY);
    EXPECT_EQ(second, nullptr);
    int32_t counts = -1;
    EXPECT_EQ(pilote_reading(b.handle, 0, &counts), PILOTE_OK) << "the first handle still works";
}

// Another program holds the board while it records: it cannot be taken.
TEST(open, a_board_another_program_records_on)
{
    recording_double board;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        pilote_board* h = nullptr;
        pilote_request q = request_of({0}, 100, 0);
        const bool ok = pilote_open(board.path().c_str(), &h) == PILOTE_OK &&
                        pilote_record_start(h, &q, nullptr) == PILOTE_OK;
        const char answer = ok ? 'y' : 'n';
        (void)!write(ready[1], &answer, 1);
        pause();
        _exit(0);
    }
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    pilote_board* h = nullptr;
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(pilote_open(board.path().c_str(), &h), PILOTE_BUSY);
    EXPECT_NE(std::string(pilote_message()).find("held by another program"), std::string::npos) << pilote_message();
    unsetenv("LC_ALL");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

TEST(open, every_descriptor_is_close_on_exec)
{
    recording_double board;
    const std::set<int> before = open_descriptors();
    pilote_board* h = nullptr;
    ASSERT_EQ(pilote_open(board.path().c_str(), &h), PILOTE_OK);
    int32_t counts = 0;
    ASSERT_EQ(pilote_reading(h, 0, &counts), PILOTE_OK);
    int ours = 0;
    for (int fd : open_descriptors()) {
        if (before.count(fd))
            continue;
        const int flags = fcntl(fd, F_GETFD);
        ++ours;
        EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd;
    }
    EXPECT_GE(ours, 1);
    pilote_close(h);
}
