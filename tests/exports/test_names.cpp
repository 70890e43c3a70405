// Channel names, identity texts and the returned-text buffer, in the text
// width of the build.
#include "expected_texts.h"

#include "exports/names.h"
#include "exports/returned_text.h"
#include "support/board_fixture.h"

#include <string>

namespace {

using name_operation = const text_char* (*)(int32_t);

struct name_table {
    const char* operation;
    name_operation call;
};

constexpr name_table NAME_OPERATIONS[] = {
    {"nea", nea}, {"nead", nead}, {"neb", neb}, {"nsa", nsa}, {"nsad", nsad}, {"nsb", nsb},
};

// The units of a text as a printable string, for failure messages.
std::string shown(const text_char* t)
{
    std::string s;
    for (; *t != 0; ++t) {
        const auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<text_char>>(*t));
        s += u >= 0x20 && u < 0x7F ? std::string(1, static_cast<char>(u)) : "\\x{" + std::to_string(u) + "}";
    }
    return s;
}

TEST(channel_names, every_index_gives_its_name_or_the_empty_text)
{
    for (const name_table& op : NAME_OPERATIONS)
        for (int32_t n : PROBED_INDICES) {
            const text_char* name = op.call(n);
            ASSERT_NE(name, nullptr) << op.operation << "(" << n << ")";
            EXPECT_EQ(text(name), to_text(expected_name(op.operation, n)))
                << op.operation << "(" << n << ") gave \"" << shown(name) << "\"";
        }
}

TEST(identity_texts, each_form_gives_its_own_text)
{
    const struct {
        const char* operation;
        const text_char* (*call)();
        const char* expected;
    } cases[] = {
        {"titre", titre, TITRE},           {"stdtitre", stdtitre, STD_TITRE}, {"ctitre", ctitre, STD_TITRE},
        {"detail", detail, DETAIL},        {"stddetail", stddetail, STD_DETAIL},
        {"cdetail", cdetail, STD_DETAIL},
    };
    for (const auto& c : cases) {
        const text_char* t = c.call();
        ASSERT_NE(t, nullptr) << c.operation;
        EXPECT_EQ(text(t), to_text(c.expected)) << c.operation << " gave \"" << shown(t) << "\"";
    }
}

TEST(identity_texts, accented_letters_are_one_unit_each)
{
    // Stored as UTF-8 by mistake, "é" would be the two units C3 A9.
    const text d = detail();
    const text s = stddetail();
    EXPECT_EQ(d.size(), std::strlen(DETAIL));
    EXPECT_EQ(d[std::string(DETAIL).find('\xE9')], static_cast<text_char>(0xE9));
    EXPECT_EQ(s.size(), std::strlen(STD_DETAIL));
    EXPECT_EQ(s[std::string(STD_DETAIL).find('\xFB')], static_cast<text_char>(0xFB));

    const text_char* t = titre();
    EXPECT_EQ(std::char_traits<text_char>::length(t), 17u);
    EXPECT_EQ(t[17], 0);
}

TEST(returned_text, an_empty_text_is_a_lone_terminator_not_null)
{
    const text_char* t = return_text(text());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[0], 0);
}

TEST(returned_text, a_text_that_grows_the_buffer_comes_back_whole)
{
    returned_text_rewind();
    const text_char* first = return_text(to_text("EA0"));
    EXPECT_EQ(text(first), to_text("EA0"));

    text big;
    for (int i = 0; i < 100000; ++i)
        big += static_cast<text_char>('A' + i % 26);
    const text_char* moved = return_text(big);
    EXPECT_EQ(text(moved), big);
}

TEST(returned_text, after_a_rewind_the_next_text_starts_the_buffer_again)
{
    // The buffer is only as large as the longest single result: with the
    // rewind that starts every export call, each text lands at its start.
    returned_text_rewind();
    const text_char* longest = return_text(to_text(DETAIL));
    for (int i = 0; i < 1000; ++i) {
        returned_text_rewind();
        const text_char* t = i % 2 == 0 ? nsb(3) : titre();
        ASSERT_EQ(t, longest) << "call " << i;
        ASSERT_EQ(text(t), to_text(i % 2 == 0 ? "SB3 br 13 (diode)" : TITRE));
    }
}

}  // namespace
