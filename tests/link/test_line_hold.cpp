// Port 0 holds its terminal for the library alone: a second program must not
// take half of the board's answers. Another user's open gets EBUSY (TIOCEXCL),
// a program that asks for the lock is refused it (flock), and the hold is
// given back when the port closes. Probes of the scan take no hold.
#include "link_support.h"

#include "exports/channels.h"
#include "link/reconnect.h"
#include "support/replugged_board.h"

#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>

namespace {

using line_hold_test = board_test;

// The errno of an open of the path by a process of the user "nobody", or 0
// when the open worked.
int open_error_as_another_user(const std::string& path)
{
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr)
        return -1;
    // The slave of a pseudo-terminal is its owner's, mode 0620.
    chmod(path.c_str(), 0666);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(255);
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The errno of a flock LOCK_EX | LOCK_NB on a descriptor of our own, or 0.
int lock_error(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    const int error = flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    close(fd);
    return error;
}

void skip_unless_root()
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's open needs root to become that user";
}

TEST_F(line_hold_test, another_user_gets_busy_and_a_lock_is_refused_until_the_port_closes)
{
    skip_unless_root();
    EXPECT_EQ(open_error_as_another_user(board.path()), EBUSY);
    EXPECT_EQ(lock_error(board.path()), EWOULDBLOCK);
    const int32_t probe = open_line(PORT_ANY, to_text(board.path()).c_str());
    EXPECT_GT(probe, 0) << "a probe (root's) still opens, and takes no hold";
    port_close(probe);
    EXPECT_EQ(lock_error(board.path()), EWOULDBLOCK) << "the probe's close left port 0's hold";

    port_close(BOARD_PORT);
    EXPECT_EQ(open_error_as_another_user(board.path()), 0) << "the exclusive mode was left on the line";
    EXPECT_EQ(lock_error(board.path()), 0);
}

TEST_F(line_hold_test, a_line_another_program_holds_locked_does_not_open_as_a_port)
{
    port_close(BOARD_PORT);
    const int other = open(board.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    const text device = to_text(board.path());
    EXPECT_EQ(open_line(BOARD_PORT, device.c_str()), 0) << "two programs would share the board's bytes";
    EXPECT_EQ(open_line(1, device.c_str()), 0);
    const int32_t probe = open_line(PORT_ANY, device.c_str());
    EXPECT_GT(probe, 0) << "the scan still lists it";
    port_close(probe);
    close(other);
    EXPECT_GT(open_line(BOARD_PORT, device.c_str()), 0);
}

TEST(line_hold, the_hold_is_taken_again_when_the_board_comes_back)
{
    skip_unless_root();
    replugged_board board([](board_double& b) { b.on("EA0\r", "512\r"); });
    ports_init();
    board_line_init();
    ASSERT_GT(open_line(BOARD_PORT, to_text(board.link()).c_str()), 0);
    board.unplug();
    board.plug();
    for (const stopwatch w; ea(0) != 512 && w.ms() < 6000;) {
    }
    EXPECT_EQ(open_error_as_another_user(board.board().path()), EBUSY);
    EXPECT_EQ(lock_error(board.board().path()), EWOULDBLOCK);
    ports_end();
}

}  // namespace
