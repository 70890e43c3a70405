// Numbers and spaces in texts.
#include "support/board_fixture.h"

#include <climits>

namespace {

TEST(parse_number, reads_answer_lines)
{
    // Reading stops at the first character that does not fit, so "%102" is binary 10, or 2. A sign
    // may precede the $ prefix, but nothing may follow it before the digits: "- 5" gives 0.
    // Overflow wraps modulo 2^64.
    struct { const char* line; int64_t value; } cases[] = {
        {"512", 512}, {"-12", -12}, {"+7", 7}, {"12abc", 12}, {"abc", 0}, {"- 5", 0}, {"", 0},
        {"$1F", 31}, {"$ff", 255}, {"$", 0}, {"%101", 5}, {"%102", 2}, {" \t 42", 42}, {"-$10", -16},
        {"+-3", 0}, {"12 34", 12}, {"9223372036854775807", INT64_MAX},
        {"18446744073709551615", -1} /* twenty digits wrap */, {"99999999999999999999", 7766279631452241919},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_number(to_text(c.line).c_str()), c.value) << '"' << c.line << '"';
    EXPECT_EQ(parse_number(nullptr), 0);
}

TEST(parse_number, stops_at_bytes_above_ascii)
{
    EXPECT_EQ(parse_number(to_text("12\xb0").c_str()), 12);
    // The literal is split because \xb0 would otherwise take the digits 1 and 2 into its escape.
    EXPECT_EQ(parse_number(to_text("\xb0" "12").c_str()), 0);
}

TEST(decimal_text, writes_signed_decimal)
{
    EXPECT_EQ(units(decimal_text(0)), "0");
    EXPECT_EQ(units(decimal_text(-5)), "-5");
    EXPECT_EQ(units(decimal_text(2147483647)), "2147483647");
    // INT64_MIN has no positive counterpart in int64_t, so a plain negation would overflow.
    EXPECT_EQ(units(decimal_text(INT64_MIN)), "-9223372036854775808");
}

TEST(trim_spaces, removes_spaces_only)
{
    EXPECT_EQ(units(trim_spaces(to_text("  512  "))), "512");
    // The tab stays, although parse_number skips one.
    EXPECT_EQ(units(trim_spaces(to_text("\t5 "))), "\t5");
    EXPECT_EQ(units(trim_spaces(to_text("   "))), "");
    EXPECT_EQ(units(trim_spaces(to_text(""))), "");
}

}  // namespace
