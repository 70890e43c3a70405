// A board that talks rubbish: odd bytes, lines in pieces, lines without end,
// a flood, a reset banner. Each call must come back within its limit, read
// what the exchange rules make of the bytes, and leave the next exchange
// unharmed.
#include "fault_fixture.h"

#include "exports/channels.h"

#include <random>

namespace {

using noisy_board_test = fault_test;

// After any fault, a clean exchange must read its own answer.
void expect_recovered(board_double& board)
{
    board.once("EA1\r", "300\r");
    EXPECT_EQ(ea(1), 300) << "the exchange after the fault";
}

TEST_F(noisy_board_test, answer_lines_with_nul_and_high_bytes)
{
    struct {
        const char* what;
        std::string answer;
        int32_t value;
    } cases[] = {
        {"NUL inside the number is dropped", std::string("5\0" "1\0" "2\r", 6), 512},
        {"NULs before the number", std::string("\0\0\0" "7\r", 5), 7},
        {"a high byte ends the number", "12\xb0\r", 12},
        {"a high byte first: no digit", "\x80" "12\r", 0},
        {"only high bytes", "\xff\xfe\xfd\r", 0},
        {"0x8D and 0x8A are not CR and LF", "\x8d\x8a" "12\r", 0},
        {"CR first: the empty line", "\r512\r", 0},
        {"LF first: the empty line", "\n512\r", 0},
        {"blanks around the number", "  -12  \r\n", -12},
        {"tab before the number is skipped", "\t7\r", 7},
        // 10^20 - 1 wraps to 7766279631452241919, whose low 16 bits are 0xFFFF
        {"twenty digits wrap in 64 bits", "99999999999999999999\r", -1},
    };
    for (const auto& c : cases) {
        board.once("EA0\r", c.answer);
        const auto [value, ms] = timed([] { return ea(0); });
        EXPECT_EQ(value, c.value) << c.what;
        EXPECT_LT(ms, AT_ONCE_MS) << c.what << ": a line that ends must not wait for the limit";
        expect_recovered(board);
    }
}

TEST_F(noisy_board_test, a_line_keeps_high_bytes_as_units_of_the_build)
{
    const std::string lines[] = {
        "\x8d\x8a" "7",                 // 0x8D, 0x8A end nothing
        "\x80\xff\x01",                 // both ends of the high half, a control byte
        std::string("a\0b", 3),         // NUL dropped
        "\xb0",
        std::string(300, '\xe9'),       // a long line of one high byte
    };
    for (const std::string& line : lines) {
        board.send(line + "\r");
        ASSERT_TRUE(waiting(static_cast<int32_t>(line.size() + 1)));
        EXPECT_EQ(read_line(), line_of(line)) << line.size() << " bytes";
    }
}

TEST_F(noisy_board_test, random_noise_without_line_ends_costs_one_line_limit)
{
    std::mt19937 random(20121213);
    std::string noise;
    while (noise.size() < 3000) {
        const char b = static_cast<char>(random() & 0xFF);
        if (b != '\r' && b != '\n' && b != QUIET_MARK)
            noise += b;
    }
    feed(5, {{noise, 0}});
    const auto [value, ms] = timed([] { return ea(0); });
    (void)value;
    EXPECT_GE(ms, LINE_LIMIT_MIN_MS);
    EXPECT_LT(ms, LINE_LIMIT_MAX_MS);
    join_feeders();
    ASSERT_TRUE(until_quiet()) << "the noise the line still held";
    expect_recovered(board);
}

TEST_F(noisy_board_test, random_noise_with_line_ends_returns_at_the_first_one)
{
    std::mt19937 random(20120814);
    std::string noise;
    for (int i = 0; i < 3000; ++i)
        noise += static_cast<char>(random() & 0xFF);
    noise += "\r";
    feed(5, {{noise, 0}});
    const auto [value, ms] = timed([] { return ea(0); });
    (void)value;
    EXPECT_LT(ms, LINE_LIMIT_MAX_MS);
    join_feeders();
    // The line ended at the first CR or LF, one byte read at a time: the rest
    // of the noise is stale input for the next exchange to throw away.
    const size_t left = noise.size() - noise.find_first_of("\r\n") - 1;
    ASSERT_TRUE(waiting(static_cast<int32_t>(left))) << left << " bytes of noise left";
    expect_recovered(board);
}

TEST_F(noisy_board_test, a_line_split_over_many_writes)
{
    struct {
        const char* what;
        std::vector<piece> pieces;
        int32_t value;
        int32_t left;  // bytes after the line's end, stale for the next exchange
    } cases[] = {
        {"three pieces 100 ms apart", {{"5", 0}, {"1", 100}, {"2\r", 100}}, 512, 0},
        {"one byte at a time", {{"1", 0}, {"0", 5}, {"2", 5}, {"3", 5}, {"\r", 5}}, 1023, 0},
        {"CR and LF apart", {{"  77", 0}, {"  \r", 200}, {"\n", 200}}, 77, 1},
        {"the last piece 750 ms after the first", {{"4", 0}, {"0", 250}, {"0", 250}, {"\r", 250}}, 400, 0},
    };
    for (const auto& c : cases) {
        feed(5, c.pieces);
        const auto [value, ms] = timed([] { return ea(0); });
        join_feeders();
        EXPECT_EQ(value, c.value) << c.what;
        EXPECT_LT(ms, LINE_LIMIT_MAX_MS) << c.what;
        ASSERT_TRUE(waiting(c.left)) << c.what;
        expect_recovered(board);
    }
}

TEST_F(noisy_board_test, a_line_whose_end_comes_too_late_is_cut_and_the_rest_drained)
{
    feed(5, {{"5", 0}, {"1", 100}, {"2\r", 1300}});
    const auto [value, ms] = timed([] { return ea(0); });
    EXPECT_EQ(value, 51);
    EXPECT_GE(ms, LINE_LIMIT_MIN_MS);
    EXPECT_LT(ms, LINE_LIMIT_MAX_MS);
    join_feeders();
    ASSERT_TRUE(waiting(2));
    expect_recovered(board);
}

TEST_F(noisy_board_test, a_line_that_never_ends_is_returned_as_far_as_it_came)
{
    std::vector<piece> endless;
    for (int i = 0; i < 750; ++i)
        endless.push_back({"1", 2});  // 1.5 s of digits, never a CR
    feed(5, endless);
    const auto [line, ms] = timed([] { return query(TX("EA0\r")); });
    EXPECT_GE(ms, LINE_LIMIT_MIN_MS);
    EXPECT_LT(ms, LINE_LIMIT_MAX_MS);
    EXPECT_GT(line.size(), 100u) << "the digits that came within the limit";
    EXPECT_EQ(line.find_first_not_of(TX("1")), text::npos);
    join_feeders();
    // Each piece is one digit: those the line did not take are still to come.
    const auto left = static_cast<int32_t>(endless.size() - line.size());
    ASSERT_TRUE(waiting(left)) << left << " digits after the limit";
    expect_recovered(board);
}

TEST_F(noisy_board_test, every_call_returns_under_a_flood)
{
    struct {
        const char* what;
        std::string chunk;
    } floods[] = {
        {"lines", "1023\r\n1023\r\n1023\r\n"},
        {"no line end", std::string(64, 'x')},
        {"NUL bytes", std::string(64, '\0')},
        {"high bytes", std::string(64, '\xff')},
    };
    const std::pair<const char*, std::function<double()>> calls[] = {
        {"ea(0)", [] { return double(ea(0)); }},
        {"ead(0)", [] { return ead(0); }},
        {"ead(6)", [] { return ead(6); }},
        {"eb(0)", [] { return double(eb(0)); }},
        {"sa(0, 1)", [] { return double(sa(0, 1)); }},
        {"sb(0, 1)", [] { return double(sb(0, 1)); }},
    };
    for (const auto& f : floods) {
        flood(f.chunk);
        ASSERT_TRUE(waiting(512)) << f.what;
        for (const auto& [what, call] : calls) {
            const auto [value, ms] = timed(call);
            (void)value;
            EXPECT_LT(ms, FLOOD_MAX_MS) << what << " under a flood of " << f.what;
        }
        // The board stops flooding: once its last bytes are in, the line is
        // quiet but for a last chunk, which the next exchange throws away.
        stop_feeders();
        ASSERT_TRUE(until_quiet()) << f.what;
        board.send(f.chunk);
        ASSERT_TRUE(waiting(static_cast<int32_t>(f.chunk.size()))) << f.what;
        expect_recovered(board);
    }
}

TEST_F(noisy_board_test, what_a_flood_gives)
{
    // The flood is what is waiting, so the byte exchanges take it.
    flood(std::string(64, 'x'));
    ASSERT_TRUE(waiting(512));
    EXPECT_EQ(eb(0), 1) << "a byte of the flood is waiting after the command";
    EXPECT_DOUBLE_EQ(ead(6), 'x' * 5.0 / 256.0);
    EXPECT_EQ(ea(0), 0) << "a line of x is no number";
    stop_feeders();
    ASSERT_TRUE(until_quiet());

    flood("1023\r\n");
    ASSERT_TRUE(waiting(512));
    const int32_t value = ea(0);
    EXPECT_TRUE(value == 1023 || value == 23 || value == 3 || value == 0)
        << value << ": a line is read from wherever the drain stopped";
}

TEST_F(noisy_board_test, a_board_that_resets_and_prints_a_banner)
{
    const std::string banner = "Pilote pret\r\n";

    // Unprompted, before the command: drained.
    board.send(banner);
    ASSERT_TRUE(waiting(static_cast<int32_t>(banner.size())));
    board.once("EA0\r", "512\r");
    EXPECT_EQ(ea(0), 512);

    // In answer to the command: the banner is the first line; what follows
    // it is stale for the next exchange.
    board.once("EA0\r", banner + "512\r");
    EXPECT_EQ(ea(0), 0);
    expect_recovered(board);

    // Before eb: drained too.
    board.send(banner);
    ASSERT_TRUE(waiting(static_cast<int32_t>(banner.size())));
    board.once("EB2\r", "\x01");
    EXPECT_EQ(eb(0), 1);

    // Before a letter: nothing is drained, the banner's first byte answers.
    board.send(banner);
    ASSERT_TRUE(waiting(static_cast<int32_t>(banner.size())));
    const auto [volts, ms] = timed([] { return ead(6); });
    EXPECT_DOUBLE_EQ(volts, 'P' * 5.0 / 256.0);
    EXPECT_LT(ms, AT_ONCE_MS);
    expect_recovered(board);
}

}  // namespace
