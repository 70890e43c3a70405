// to_utf8 and GLib's g_convert: pilote8 converts through it, from
// ISO-8859-15, and hands GTK the unconverted bytes when it fails; pilote16
// never calls it. This file defines g_convert for the whole test program,
// recording each call before passing it on to GLib's own.
#include "text_helpers.h"

#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace {

struct convert_call {
    std::string text;
    gssize length;
    std::string to;
    std::string from;
};

std::vector<convert_call> calls;
bool refuse = false;

}  // namespace

extern "C" gchar* g_convert(const gchar* str, gssize len, const gchar* to_codeset, const gchar* from_codeset,
                            gsize* bytes_read, gsize* bytes_written, GError** error)
{
    // Recorded before the refusal check, so a refused call is counted too. The text is copied up
    // to its terminator, whatever len says.
    calls.push_back({str, len, to_codeset, from_codeset});
    // A refusal sets neither error nor the byte counts; the null result is the only sign of it.
    if (refuse)
        return nullptr;
    using convert_fn = gchar* (*)(const gchar*, gssize, const gchar*, const gchar*, gsize*, gsize*, GError**);
    // RTLD_NEXT finds the definition after this one in the search order; calling g_convert by name
    // here would recurse without end.
    static const auto glib_convert = reinterpret_cast<convert_fn>(dlsym(RTLD_NEXT, "g_convert"));
    return glib_convert(str, len, to_codeset, from_codeset, bytes_read, bytes_written, error);
}

namespace {

std::string utf8_of(const text_char* t)
{
    char* utf8 = to_utf8(t);
    std::string s = utf8;
    g_free(utf8);
    return s;
}

class g_convert_use : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The record is global to the program, so calls made by earlier tests would otherwise be
        // counted here.
        calls.clear();
        refuse = false;
    }
    void TearDown() override { refuse = false; }
};

TEST_F(g_convert_use, converts_the_whole_text_from_iso_8859_15_in_pilote8_only)
{
    const text title = TX("Choix du connecteur s\xE9" "riel");
    EXPECT_EQ(hex_bytes(utf8_of(title.c_str())), hex_bytes("Choix du connecteur s\xC3\xA9riel"));
    if (text_width == 16) {
        EXPECT_TRUE(calls.empty()) << "pilote16 has its own encoder";
        return;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].to, "UTF-8");
    EXPECT_EQ(calls[0].from, "ISO-8859-15");
    EXPECT_EQ(hex_bytes(calls[0].text), hex_bytes("Choix du connecteur s\xE9riel"));
    // GLib takes -1 as "up to the terminator"; the explicit length would be 26, one per
    // ISO-8859-15 byte.
    EXPECT_TRUE(calls[0].length == -1 || calls[0].length == static_cast<gssize>(title.size()));
}

TEST_F(g_convert_use, a_failed_conversion_gives_the_bytes_unconverted)
{
    if (text_width == 16)
        GTEST_SKIP() << "pilote16 does not use g_convert";
    refuse = true;
    // Converted, 0xE9 would become C3 A9 and 0xA4 would become E2 82 AC, so unchanged bytes show
    // the fallback was taken.
    EXPECT_EQ(hex_bytes(utf8_of(to_text("s\xE9riel \xA4").c_str())), hex_bytes("s\xE9riel \xA4"));
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(g_convert_use, a_missing_text_is_never_converted)
{
    // utf8_of builds a string from the result, so a null text must still give a terminated, empty
    // one.
    EXPECT_EQ(utf8_of(nullptr), "");
    EXPECT_TRUE(calls.empty());
}

}  // namespace
