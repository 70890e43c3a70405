// The board's boot as the host sees it: opening the line resets it (DTR
// rising), the boot loader has the line for its window, and only then does
// the firmware answer.
#include "board_fixture.h"

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct boot_case {
    const char *loader;
    double least_window_ms;  // what the boot loader waits before the sketch, at the least
};

// optiboot: three LED flashes (0.4 s), then its watchdog's second;
// ATmegaBOOT: its count of a million polls of the receiver.
constexpr boot_case BOOT_CASES[] = {
    {"optiboot", 1300},
    {"atmegaboot", 1000},
};
// Either lets the sketch go well before the library's 2000 ms pause ends.
constexpr double MOST_WINDOW_MS = 1800;

std::string resets(sim_board &board)
{
    return board.command("resets");
}

class boot_test : public ::testing::TestWithParam<boot_case> {};

TEST_P(boot_test, each_open_resets_the_board_and_its_boot_loader_has_the_line_for_its_window)
{
    sim_board board(sim_path(), firmware_path(), "", GetParam().loader);
    ASSERT_TRUE(board.ok()) << board.problem();
    EXPECT_EQ(resets(board), "resets 1");
    ASSERT_TRUE(board.reopen(true, false));
    EXPECT_EQ(resets(board), "resets 2");

    // A quiet line: the boot loader keeps it for its whole window.
    const auto window = board.wait_for_firmware();
    ASSERT_TRUE(window);
    std::printf("%s: the firmware listens %.1f ms (simulated) after the reset\n", GetParam().loader, *window);
    EXPECT_GE(*window, GetParam().least_window_ms);
    EXPECT_LE(*window, MOST_WINDOW_MS);

    // Written at once, as a host without the pause would: the boot loader
    // takes the bytes, and the firmware, once it runs, never sees them.
    // (Bytes it does not expect can make ATmegaBOOT start the sketch sooner,
    // depending on when they come: the window is measured above.)
    ASSERT_TRUE(board.reopen(true, false));
    EXPECT_EQ(resets(board), "resets 3");
    board.send("EA0\r\r");
    ASSERT_TRUE(board.wait_for_firmware());
    EXPECT_EQ(board.collect(SILENCE_MS), "") << "an answer to the EA0 sent during the boot";

    // After it, the same command gets its reading.
    ASSERT_EQ(board.command("analog 0 2500"), "ok");
    board.send("EA0\r\r");
    EXPECT_EQ(board.read_line(ANSWER_MS), "512\r");
}

TEST_P(boot_test, a_second_client_while_the_line_is_open_does_not_reset_it)
{
    // DTR follows the line being open at all, not each open.
    sim_board board(sim_path(), firmware_path(), "", GetParam().loader);
    ASSERT_TRUE(board.ok()) << board.problem();
    const int second = open(board.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(second, 0);
    close(second);
    EXPECT_EQ(resets(board), "resets 1");
    ASSERT_EQ(board.command("analog 0 2500"), "ok");
    board.send("EA0\r\r");
    EXPECT_EQ(board.read_line(ANSWER_MS), "512\r");
}

TEST_P(boot_test, a_blank_board_has_only_its_boot_loader_and_never_answers)
{
    sim_board board(sim_path(), "", "", GetParam().loader);
    ASSERT_TRUE(board.ok()) << board.problem();
    EXPECT_EQ(resets(board), "resets 1");
    EXPECT_FALSE(board.wait_for_firmware());
    board.send("EA0\r\r");
    EXPECT_EQ(board.collect(SILENCE_MS), "");
}

INSTANTIATE_TEST_SUITE_P(loaders, boot_test, ::testing::ValuesIn(BOOT_CASES),
                         [](const auto &param_info) { return std::string(param_info.param.loader); });

TEST(boot, at_power_on_optiboot_starts_the_sketch_at_once_and_atmegaboot_waits)
{
    // optiboot stays only after a reset from the pin (EXTRF); ATmegaBOOT
    // waits after every reset.  board_sim prints its path once the sketch
    // listens; `time` then tells how long that took.
    for (const boot_case &c : BOOT_CASES) {
        SCOPED_TRACE(c.loader);
        sim_board board(sim_path(), firmware_path(), "", c.loader);
        ASSERT_TRUE(board.ok()) << board.problem();
        // The simulated time so far is the power-on boot, then the window
        // after the open's reset.
        double elapsed_ms = 0;
        const std::string time = board.command("time");
        ASSERT_EQ(std::sscanf(time.c_str(), "time %*u %lf", &elapsed_ms), 1) << time;
        const double power_on_ms = elapsed_ms - *board.wait_for_firmware();  // still the open's window
        std::printf("%s: the firmware listens %.1f ms (simulated) after power-on\n", c.loader, power_on_ms);
        if (std::string(c.loader) == "optiboot")
            EXPECT_LT(power_on_ms, 50) << "optiboot waited after power-on";
        else
            EXPECT_GT(power_on_ms, c.least_window_ms) << "ATmegaBOOT did not wait after power-on";
    }
}

TEST(boot, a_line_at_another_rate_than_the_uart_carries_no_command)
{
    // A host at 57600 bit/s against the firmware's 115200: the bytes are
    // garbled both ways, as on a real line.
    sim_board board(sim_path(), firmware_path());
    ASSERT_TRUE(board.ok()) << board.problem();
    termios line{};
    ASSERT_EQ(tcgetattr(board.serial_fd(), &line), 0);
    cfsetispeed(&line, B57600);
    cfsetospeed(&line, B57600);
    ASSERT_EQ(tcsetattr(board.serial_fd(), TCSANOW, &line), 0);
    board.send("EB2\r");
    EXPECT_NE(board.collect(SILENCE_MS), std::string(1, '\1')) << "EB2 answered at the wrong rate";
    ASSERT_TRUE(board.reopen(true));
    board.send("EB2\r");
    EXPECT_EQ(board.read_bytes(1, ANSWER_MS), std::string(1, '\1'));
}

TEST(boot, the_reset_keeps_what_the_pins_are_given)
{
    sim_board board(sim_path(), firmware_path(), "", "optiboot");
    ASSERT_TRUE(board.ok()) << board.problem();
    ASSERT_EQ(board.command("analog 3 1000"), "ok");
    ASSERT_EQ(board.command("input 7 0"), "ok");
    ASSERT_TRUE(board.reopen(true));  // through optiboot and its watchdog reset
    board.send("EA3\r\r");
    EXPECT_EQ(board.read_line(ANSWER_MS), std::to_string(expected_count(1000)) + "\r");
    board.send("EB7\r");
    EXPECT_EQ(board.read_bytes(1, ANSWER_MS), std::string(1, '\0'));
    board.send("EB8\r");
    EXPECT_EQ(board.read_bytes(1, ANSWER_MS), std::string(1, '\1'));
}

// DTR as a USB serial line carries it: an open raises it, the last close
// drops it only with HUPCL. The library's serial layer clears HUPCL, so its
// next open finds the board running on, as a real Uno does: output 10, set
// high before the close, is still high.
TEST(boot, an_open_after_a_close_without_hupcl_does_not_reset_the_board)
{
    sim_board board(sim_path(), firmware_path());
    ASSERT_TRUE(board.ok()) << board.problem();
    auto set_hupcl = [&board](bool on) {
        termios line{};
        ASSERT_EQ(tcgetattr(board.serial_fd(), &line), 0);
        line.c_cflag = on ? line.c_cflag | HUPCL : line.c_cflag & ~tcflag_t(HUPCL);
        ASSERT_EQ(tcsetattr(board.serial_fd(), TCSANOW, &line), 0);
    };
    board.send("SBA1\r");
    ASSERT_EQ(board.command("wait 5"), "ok");
    ASSERT_EQ(board.command("output 10"), "output 10 1");
    set_hupcl(false);
    ASSERT_TRUE(board.reopen(true, false));
    EXPECT_EQ(resets(board), "resets 1");
    EXPECT_EQ(board.command("output 10"), "output 10 1");
    board.send("EB2\r");
    EXPECT_EQ(board.read_bytes(1, ANSWER_MS), std::string(1, '\1'));
    // With HUPCL the close drops DTR, and the open that raises it resets.
    set_hupcl(true);
    ASSERT_TRUE(board.reopen(true));
    EXPECT_EQ(resets(board), "resets 2");
    EXPECT_EQ(board.command("output 10"), "output 10 0");
}

}  // namespace
