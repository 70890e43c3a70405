// A hung-up line (a pulled USB cable; here the double's master closed):
// whichever call meets it first, the port layer notices, closes the
// descriptor at once and keeps the port as lost, not as "0 bytes".
#include "link_support.h"

#include <functional>

namespace {

using line_loss_test = board_test;

struct first_call {
    const char* what;
    std::function<int32_t()> call;
};

const first_call FIRST_CALLS[] = {
    {"port_available", [] { return port_available(BOARD_PORT); }},
    {"port_read", [] {
         unsigned char byte;
         return port_read(BOARD_PORT, &byte, 1);
     }},
    {"port_write_text", [] { return port_write_text(BOARD_PORT, TX("EA0\r"), TEXT_BYTES); }},
};

TEST(line_loss, whichever_call_meets_the_hang_up_closes_the_line_and_keeps_it_lost)
{
    for (const first_call& c : FIRST_CALLS) {
        board_double board;
        ports_init();
        ASSERT_GT(open_line(BOARD_PORT, to_text(board.path()).c_str()), 0);
        EXPECT_FALSE(port_lost(BOARD_PORT)) << c.what;
        board.unplug();
        const int open_before = open_fd_count();
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_TRUE(port_lost(BOARD_PORT)) << c.what;
        EXPECT_EQ(open_fd_count(), open_before - 1) << c.what << ": the hung-up descriptor stays open";
        EXPECT_EQ(port_write_text(BOARD_PORT, TX("x"), TEXT_BYTES), 0) << c.what;
        EXPECT_FALSE(port_reopen(BOARD_PORT)) << c.what << ": the pseudo-terminal is gone";
        port_close(BOARD_PORT);
        EXPECT_FALSE(port_lost(BOARD_PORT)) << c.what << ": a port closed on purpose is not lost";
        ports_end();
    }
}

TEST(line_loss, a_node_that_reads_nothing_is_not_lost)
{
    ports_init();
    ASSERT_GT(open_line(BOARD_PORT, TX("/dev/null")), 0);
    unsigned char byte;
    EXPECT_EQ(port_read(BOARD_PORT, &byte, 1), 0);
    EXPECT_EQ(port_available(BOARD_PORT), 0);
    EXPECT_FALSE(port_lost(BOARD_PORT));
    EXPECT_EQ(port_write_text(BOARD_PORT, TX("x"), TEXT_BYTES), 1) << "the port is still open";
    ports_end();
}

}  // namespace
