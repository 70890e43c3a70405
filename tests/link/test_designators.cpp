// Port numbers and handles: which designator reaches which device, and
// what closing leaves behind.
#include "link_support.h"

#include <climits>
#include <set>
#include <vector>

namespace {

using designator_test = board_test;  // the double is port 0

const text_char* const BYTE = TX("x");

// A port is open when a byte written to it is accepted.
bool is_open(int32_t port) { return port_write_text(port, BYTE, TEXT_BYTES) == 1; }

// All five handles and port 0 are open on the same device at once: anonymous opens share a
// terminal.
TEST_F(designator_test, anonymous_handles_are_positive_distinct_and_never_port_numbers)
{
    const text device = to_text(board.path());
    std::vector<int32_t> handles;
    for (int i = 0; i < 5; ++i)
        handles.push_back(open_line(PORT_ANY, device.c_str()));
    // A set drops duplicates, so equal sizes mean that no two handles are the same.
    const std::set<int32_t> distinct(handles.begin(), handles.end());
    EXPECT_EQ(distinct.size(), handles.size());
    for (int32_t h : handles) {
        EXPECT_GT(h, 255) << "a handle must not be a port number";
        EXPECT_TRUE(is_open(h)) << h;
    }
    EXPECT_TRUE(is_open(BOARD_PORT));

    port_close(handles[2]);
    // The second close must do nothing, neither to the other handles nor to port 0.
    port_close(handles[2]);
    EXPECT_FALSE(is_open(handles[2]));
    for (int32_t h : {handles[0], handles[1], handles[3], handles[4]})
        EXPECT_TRUE(is_open(h)) << h << " after closing another handle twice";
    EXPECT_TRUE(is_open(BOARD_PORT));

    // The new handle may equal the closed handles[2], so it is compared only with the four still
    // open.
    const int32_t again = open_line(PORT_ANY, device.c_str());
    EXPECT_GT(again, 255);
    for (int32_t h : {handles[0], handles[1], handles[3], handles[4]})
        EXPECT_NE(again, h) << "the handle of an open port was given out again";
}

TEST_F(designator_test, after_ports_end_every_designator_is_not_open)
{
    // Port 5 is a line of its own: a numbered port holds its terminal alone.
    const plain_pty other;
    // Counted while the fixture's port 0 and both ends of the other terminal are open. The three
    // ports opened below are not in the count, so after ports_end it must be exactly one lower,
    // for port 0.
    const int fds_before = open_fd_count();
    const text device = to_text(board.path());
    ASSERT_GT(open_line(5, to_text(other.path).c_str()), 0);
    const int32_t h1 = open_line(PORT_ANY, device.c_str());
    const int32_t h2 = open_line(PORT_ANY, device.c_str());
    ASSERT_GT(h1, 0);
    ASSERT_GT(h2, 0);
    ports_end();
    EXPECT_EQ(open_fd_count(), fds_before - 1) << "port 0 of the fixture and the three above closed";

    // New descriptors take the numbers just freed: a designator that still
    // held one would write into somebody else's pipe.
    int pipes[4][2];
    // pipe takes the lowest free numbers, so these eight descriptors cover the four that ports_end
    // released.
    for (auto& p : pipes)
        ASSERT_EQ(pipe(p), 0);
    for (int32_t port : {BOARD_PORT, 5, h1, h2}) {
        EXPECT_FALSE(is_open(port)) << port;
        EXPECT_EQ(port_available(port), 0) << port;
    }
    for (auto& p : pipes) {
        int waiting = 0;
        // The is_open calls above tried to write an x through each old designator, and any that
        // reached a reused descriptor would be counted here.
        ioctl(p[0], FIONREAD, &waiting);
        EXPECT_EQ(waiting, 0) << "a closed port wrote into a pipe";
        close(p[0]);
        close(p[1]);
    }

    ports_init();  // the layer goes on working after an end
    EXPECT_GT(open_line(BOARD_PORT, device.c_str()), 0);
    EXPECT_TRUE(is_open(BOARD_PORT));
}

TEST_F(designator_test, a_designator_that_is_not_open_reads_and_writes_nothing)
{
    const int32_t never_open[] = {PORT_ANY, 1, 7, 255, 256, 0x10000, 0x7fff0000, INT32_MAX, INT32_MIN};
    for (int32_t port : never_open) {
        unsigned char buffer[4] = {};
        EXPECT_EQ(port_available(port), 0) << port;
        EXPECT_EQ(port_read(port, buffer, 4), 0) << port;
        EXPECT_EQ(port_write_text(port, BYTE, TEXT_BYTES), 0) << port;
        port_close(port);
    }
    EXPECT_TRUE(is_open(BOARD_PORT)) << "closing strangers must not close port 0";
    EXPECT_EQ(sent(1), "x");
}

TEST_F(designator_test, reads_and_writes_on_an_open_port)
{
    unsigned char buffer[8] = {};
    const stopwatch w;
    EXPECT_EQ(port_read(BOARD_PORT, buffer, 8), 0) << "nothing waiting";
    EXPECT_LT(w.ms(), 200) << "a read never waits";

    // These two writes come before the real command so that any stray byte from them would show up
    // in front of EA0.
    EXPECT_EQ(port_write_text(BOARD_PORT, TX(""), TEXT_BYTES), 0);
    EXPECT_EQ(port_write_text(BOARD_PORT, nullptr, TEXT_BYTES), 0);
    EXPECT_EQ(port_write_text(BOARD_PORT, TX("EA0\r"), TEXT_BYTES), 4);
    EXPECT_EQ(sent(4), "EA0\r") << "the empty and absent texts wrote nothing";

    board.send("abc");
    ASSERT_TRUE(wait_waiting(3));
    EXPECT_EQ(port_available(BOARD_PORT), 3);
    // Asking for fewer bytes than are waiting leaves the rest in place: 2 of 3 are taken, then a
    // request for 8 returns the 1 that remains.
    EXPECT_EQ(port_read(BOARD_PORT, buffer, 2), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "ab");
    EXPECT_EQ(port_read(BOARD_PORT, buffer, 8), 1);
    EXPECT_EQ(buffer[0], 'c');
    EXPECT_EQ(port_available(BOARD_PORT), 0);
}

TEST_F(designator_test, a_closed_number_can_be_opened_again_without_leaking)
{
    const text device = to_text(board.path());
    port_close(BOARD_PORT);
    EXPECT_FALSE(is_open(BOARD_PORT));
    port_close(BOARD_PORT);

    // Counted with port 0 closed, so one open descriptor is the expected gain. If the second open
    // kept the first one's descriptor, the gain would be 2.
    const int fds = open_fd_count();
    ASSERT_GT(open_line(BOARD_PORT, device.c_str()), 0);
    ASSERT_GT(open_line(BOARD_PORT, device.c_str()), 0);
    EXPECT_EQ(open_fd_count(), fds + 1) << "a second open of the same number keeps one descriptor";
    EXPECT_TRUE(is_open(BOARD_PORT));
}

// Keeps the test's standard input, if it has one, and puts it back whatever
// happens.
struct standard_input_saved {
    // dup gives -1 when there is no standard input, and the destructor then leaves descriptor 0
    // alone.
    int copy = dup(0);
    ~standard_input_saved()
    {
        if (copy >= 0) {
            dup2(copy, 0);
            close(copy);
        }
    }
};

// The same descriptor under a number above 0 (a process started without
// standard input hands out 0 first).
int above_0(int fd)
{
    // The caller hands over fd and must use the returned number from then on, because a descriptor
    // 0 is closed here once it has been duplicated.
    if (fd != 0)
        return fd;
    // F_DUPFD picks the lowest free number that is at least 1.
    const int moved = fcntl(fd, F_DUPFD, 1);
    close(fd);
    return moved;
}

// The bytes that reach the master side within a second, up to `count`.
std::string from_master(int master, size_t count)
{
    std::string got;
    char c;
    // The master is non-blocking, so a read with nothing there fails at once and the loop spins
    // until the bytes are in or the second is over.
    for (const stopwatch w; got.size() < count && w.ms() < 1000;)
        if (read(master, &c, 1) == 1)
            got += c;
    return got;
}

// This process's descriptors on the device, but `own`, that a program it
// starts would inherit.
int inherited_on(const std::string& path, int own)
{
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char target[256];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (fd != own && n > 0 && path == std::string(target, static_cast<size_t>(n)))
            count += (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0;
    }
    return count;
}

TEST(designators, a_host_without_standard_input_keeps_descriptor_0_free)
{
    plain_pty pty;
    pty.master = above_0(pty.master);
    pty.slave = above_0(pty.slave);
    const text device = to_text(pty.path);
    const standard_input_saved saved;
    close(0);

    ports_init();
    const int32_t fd = open_line(BOARD_PORT, device.c_str());
    const int32_t handle = open_line(PORT_ANY, device.c_str());
    const bool fd0_closed = fcntl(0, F_GETFD) == -1;
    EXPECT_GT(fd, 0);
    EXPECT_GT(handle, 0);
    EXPECT_TRUE(fd0_closed) << "the port took descriptor 0";
    EXPECT_EQ(inherited_on(pty.path, pty.slave), 0) << "the move off descriptor 0 dropped close-on-exec";
    EXPECT_EQ(port_write_text(handle, TX("x"), TEXT_BYTES), 1);
    EXPECT_EQ(port_write_text(BOARD_PORT, TX("SBA1\r"), TEXT_BYTES), 5);
    EXPECT_EQ(from_master(pty.master, 6), "xSBA1\r");
    ASSERT_EQ(write(pty.master, "7", 1), 1);
    EXPECT_TRUE(wait_waiting(1));
    EXPECT_EQ(take_waiting(), "7");
    ports_end();
}

}  // namespace
