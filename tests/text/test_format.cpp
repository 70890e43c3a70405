// Numbers and spaces compared by whole units: in pilote16 a unit whose low
// byte is a digit, sign, prefix, blank, CR or LF is none of these.
#include "text_helpers.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(parse_number, stops_at_units_that_are_not_ascii)
{
    guarded_page page;
    struct { text line; int64_t value; } cases[] = {
        {units_text({'1', '2', 0xB0}), 12},
        {units_text({'1', '2', 0xFFB0}), 12},        // 0xB0 as read_line receives it in pilote16
        {units_text({0xB0, '1', '2'}), 0},
        {units_text({'$', 0xC1}), 0},
        {units_text({'-', 0xB5}), 0},
        {units_text({0xA0, '7'}), 0},                 // a no-break space is not a blank
        {units_text({'4', 0x8D, '2'}), 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_number(page.place(c.line)), c.value) << hex_units(c.line);
}

TEST(parse_number, takes_no_unit_above_0xff_for_ascii)
{
    if (text_width != 16)
        GTEST_SKIP() << "pilote8 has no units above 0xFF";
    guarded_page page;
    struct { text line; int64_t value; } cases[] = {
        {units_text({0x0131, 0x0132}), 0},            // low bytes "12"
        {units_text({'1', 0x0132}), 1},
        {units_text({'7', 0xFF30, 0xFF39}), 7},
        {units_text({0x0120, '5'}), 0},               // low byte: space
        {units_text({0x0109, '5'}), 0},               // low byte: tab
        {units_text({0x012D, '5'}), 0},               // low byte: "-"
        {units_text({0xFF2B, '5'}), 0},               // low byte: "+"
        {units_text({'-', 0x0120, '5'}), 0},
        {units_text({0x0124, '1', 'F'}), 0},          // low byte: "$"
        {units_text({0x0125, '1', '0', '1'}), 0},     // low byte: "%"
        {units_text({'$', '1', 0x0146}), 1},          // low byte: "F"
        {units_text({'$', 0xFF61}), 0},               // low byte: "a"
        {units_text({'%', '1', 0x0130}), 1},
        {units_text({'9', 0xFF0D, '9'}), 9},
        {units_text({0xD83D, 0xDE00, '3'}), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_number(page.place(c.line)), c.value) << hex_units(c.line);
}

TEST(parse_number, never_reads_past_the_terminator)
{
    guarded_page page;
    // Each stops on its terminator right after a prefix, sign or blank.
    for (const char* line : {"", " ", "\t", "-", "+", "$", "%", "-$", "+%", "12", "$fF", "%1"})
        parse_number(page.place(to_text(line)));
}

TEST(decimal_text, writes_ascii_units_that_read_back)
{
    for (int64_t v : {int64_t{0}, int64_t{7}, int64_t{-12}, int64_t{1023}, int64_t{INT32_MIN}, INT64_MAX,
                      INT64_MIN}) {
        const text t = decimal_text(v);
        for (text_char c : t)
            EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9')) << hex_units(t);
        EXPECT_EQ(parse_number(t.c_str()), v) << hex_units(t);
    }
    EXPECT_EQ(decimal_text(-5), units_text({0x2D, 0x35}));
}

TEST(trim_spaces, removes_only_the_unit_0x20)
{
    struct { text in; text out; } cases[] = {
        {units_text({' ', ' ', '5', '1', '2', ' ', ' '}), units_text({'5', '1', '2'})},
        {units_text({0xA0, '5', 0xA0}), units_text({0xA0, '5', 0xA0})},
        {units_text({0xFFA0, '5', ' '}), units_text({0xFFA0, '5'})},
        {units_text({' ', '\t', '5', '\t', ' '}), units_text({'\t', '5', '\t'})},
        {units_text({' ', ' '}), units_text({})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex_units(trim_spaces(c.in)), hex_units(c.out)) << hex_units(c.in);

    if (text_width == 16) {
        const text wide = units_text({0x0120, '5', 0x0120, 0xFF20});  // low bytes: spaces
        EXPECT_EQ(hex_units(trim_spaces(wide)), hex_units(wide));
    }
}

}  // namespace
