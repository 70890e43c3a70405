// The board's cable pulled and plugged in again: `unplug` hangs the line up
// as a USB device gone away does, `plug` brings the board back on a new
// terminal behind the same link, restarted as at power-on.
#include "board_fixture.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string link_target(const std::string &link)
{
    char target[PATH_MAX];
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, size_t(length)) : "";
}

// A private folder for the board's link, removed with its contents.
class link_folder {
public:
    link_folder()
    {
        char name[] = "/tmp/board_plug.XXXXXX";
        folder_ = mkdtemp(name) ? name : "";
    }
    ~link_folder()
    {
        if (!folder_.empty())
            (void)!std::system(("rm -rf " + folder_).c_str());
    }
    std::string link() const { return folder_ + "/board"; }

private:
    std::string folder_;
};

class plug_test : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(board.ok()) << board.problem(); }

    void set(const std::string &line) { ASSERT_EQ(board.command(line), "ok") << line; }

    // Unplugs, plugs in again and opens the link once more, which resets
    // the board as the library's open does; the new terminal's path.
    std::string replug()
    {
        EXPECT_EQ(board.command("unplug"), "ok");
        std::string reply = board.command("plug");
        EXPECT_EQ(reply.rfind("plug /dev/pts/", 0), 0u) << reply;
        EXPECT_TRUE(board.reopen(true)) << "the firmware did not start after the plug";
        return reply.substr(5);
    }

    int byte_answer(const std::string &command)
    {
        board.send(command);
        std::string byte = board.read_bytes(1, ANSWER_MS);
        return byte.empty() ? -1 : static_cast<unsigned char>(byte[0]);
    }

    std::string analog_line(int channel)
    {
        board.send("EA" + std::to_string(channel) + "\r\r");
        return board.read_line(ANSWER_MS);
    }

    // Declared first: the folder outlives the simulator that links into it.
    link_folder folder;
    sim_board board{sim_path(), firmware_path(), "", "none", folder.link()};
};

TEST_F(plug_test, the_link_is_printed_first_and_points_at_the_terminal)
{
    EXPECT_EQ(board.path(), folder.link());
    EXPECT_EQ(link_target(folder.link()).rfind("/dev/pts/", 0), 0u);
    EXPECT_EQ(analog_line(0), "0\r");
}

TEST_F(plug_test, unplug_hangs_the_line_up_for_its_reader)
{
    const std::string old_terminal = link_target(folder.link());
    ASSERT_EQ(board.command("unplug"), "ok");
    const int fd = board.serial_fd();

    pollfd line{fd, POLLIN, 0};
    ASSERT_EQ(poll(&line, 1, ANSWER_MS), 1);
    EXPECT_TRUE(line.revents & POLLHUP) << line.revents;
    char byte;
    EXPECT_EQ(read(fd, &byte, 1), 0) << "a read of a hung-up line gives end of file";
    errno = 0;
    EXPECT_EQ(write(fd, "EB2\r", 4), -1);
    EXPECT_EQ(errno, EIO);
    int waiting = 0;
    EXPECT_EQ(ioctl(fd, FIONREAD, &waiting), -1);

    // Nobody gets the hung-up terminal again, and the name goes with the
    // device, as udev's by-id link does: a terminal number left in it could
    // be anyone's pseudo-terminal by the next open.
    EXPECT_EQ(open(old_terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK), -1);
    struct stat st{};
    EXPECT_EQ(lstat(folder.link().c_str(), &st), -1) << "the link outlived the unplug";
    EXPECT_EQ(board.command("unplug").rfind("error ", 0), 0u);
}

TEST_F(plug_test, plug_gives_a_new_terminal_behind_the_link_and_the_firmware_answers)
{
    const std::string old_terminal = link_target(folder.link());
    EXPECT_EQ(board.command("plug").rfind("error ", 0), 0u) << "plug while plugged in";
    // The test keeps the old terminal open, so its number is not free yet.
    ASSERT_EQ(board.command("unplug"), "ok");
    std::string reply = board.command("plug");
    ASSERT_EQ(reply.rfind("plug /dev/pts/", 0), 0u) << reply;
    const std::string new_terminal = reply.substr(5);
    EXPECT_NE(new_terminal, old_terminal);
    EXPECT_EQ(link_target(folder.link()), new_terminal);

    ASSERT_TRUE(board.reopen(true));
    EXPECT_EQ(analog_line(0), "0\r");
    EXPECT_EQ(byte_answer("EB2\r"), 1);
}

TEST_F(plug_test, the_inputs_stay_and_the_outputs_start_low_again)
{
    set("analog 0 2500");
    set("analog 5 1000");
    set("input 7 0");
    board.send("SBD1\rSA3128\r");
    set("wait 5");
    ASSERT_EQ(board.command("output 13"), "output 13 1");

    replug();
    set("wait 5");
    EXPECT_EQ(analog_line(0), std::to_string(expected_count(2500)) + "\r");
    EXPECT_EQ(analog_line(5), std::to_string(expected_count(1000)) + "\r");
    EXPECT_EQ(byte_answer("EB7\r"), 0);
    EXPECT_EQ(byte_answer("EB2\r"), 1);
    // The processor restarted: what the host had set is gone from the pins,
    // for the host to set again.
    EXPECT_EQ(board.command("output 13"), "output 13 0");
    EXPECT_EQ(board.command("pwm 3"), "pwm 3 0 0.0");
}

TEST_F(plug_test, restart_keeps_the_line_and_forgets_the_outputs)
{
    set("input 4 0");
    board.send("SBA1\r");
    set("wait 5");
    ASSERT_EQ(board.command("output 10"), "output 10 1");
    set("restart");
    EXPECT_EQ(board.command("output 10"), "output 10 0");
    ASSERT_TRUE(board.wait_for_firmware());
    EXPECT_EQ(byte_answer("EB4\r"), 0) << "the line, or the input, went with the restart";
    EXPECT_EQ(board.command("resets"), "resets 1");
}

TEST_F(plug_test, nothing_held_before_the_unplug_reaches_the_new_terminal)
{
    // The FTDI model holds an answer for up to 16 ms: pulled meanwhile, it
    // is lost with the chip's buffer.
    set("bridge ftdi");
    board.send("EA0\r\r");
    ASSERT_EQ(board.command("unplug"), "ok");
    ASSERT_EQ(board.command("plug").rfind("plug ", 0), 0u);
    ASSERT_TRUE(board.reopen(true));
    EXPECT_EQ(board.collect(100), "");
    EXPECT_EQ(analog_line(0), "0\r");
}

TEST_F(plug_test, cycles_leave_the_simulator_no_terminal_behind)
{
    auto open_terminals = [this] {
        const std::string fds = "/proc/" + std::to_string(board.pid()) + "/fd/";
        int count = 0;
        for (int fd = 0; fd < 256; ++fd) {
            char target[PATH_MAX];
            ssize_t length = readlink((fds + std::to_string(fd)).c_str(), target, sizeof target);
            const std::string name = length > 0 ? std::string(target, size_t(length)) : "";
            count += name.rfind("/dev/pts/", 0) == 0 || name == "/dev/ptmx";
        }
        return count;
    };
    const int before = open_terminals();
    EXPECT_GT(before, 0);
    for (int cycle = 0; cycle < 5; ++cycle) {
        SCOPED_TRACE(cycle);
        replug();
        EXPECT_EQ(byte_answer("EB4\r"), 1);
    }
    EXPECT_EQ(open_terminals(), before);
    EXPECT_EQ(board.command("resets"), "resets 6");
}

TEST(plug_with_boot_loader, the_boot_loader_has_the_line_first_after_the_open)
{
    link_folder folder;
    sim_board board{sim_path(), firmware_path(), "", "optiboot", folder.link()};
    ASSERT_TRUE(board.ok()) << board.problem();
    ASSERT_EQ(board.command("unplug"), "ok");
    ASSERT_EQ(board.command("plug").rfind("plug ", 0), 0u);
    ASSERT_TRUE(board.reopen(true, false));
    // optiboot waits a second for a programmer after the reset the open
    // caused, as on an Uno: the firmware answers only after it.
    auto window_ms = board.wait_for_firmware();
    ASSERT_TRUE(window_ms);
    EXPECT_GT(*window_ms, 1000.0);
    EXPECT_LT(*window_ms, 2000.0);
    board.send("EB8\r");
    EXPECT_EQ(board.read_bytes(1, ANSWER_MS), std::string(1, '\1'));
}

TEST(plug_without_link, plug_names_the_new_terminal)
{
    sim_board board{sim_path(), firmware_path()};
    ASSERT_TRUE(board.ok()) << board.problem();
    ASSERT_EQ(board.command("unplug"), "ok");
    std::string reply = board.command("plug");
    ASSERT_EQ(reply.rfind("plug /dev/pts/", 0), 0u) << reply;
    int fd = open(reply.substr(5).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        close(fd);
}

}  // namespace
