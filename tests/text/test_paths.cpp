// Which device node a typed path opens: the entry's UTF-8 goes through
// from_utf8 into a text, and port_open hands the system to_system_bytes of it.
// Each candidate byte name is a link to its own pseudo-terminal, so the
// descriptor the open returns tells which name reached open().
#include "text_helpers.h"

#include "support/board_double.h"
#include "support/scratch_dir.h"

#include "lifecycle/scan.h"
#include "link/board.h"
#include "link/port.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace {

class device_names : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path.empty());
        ports_init();
    }
    void TearDown() override
    {
        ports_end();
    }

    // A link named by these bytes in the temporary directory, to a pty.
    void make_link(const std::string& name)
    {
        auto pty = std::make_unique<board_double>();
        ASSERT_EQ(symlink(pty->path().c_str(), (dir_ / name).c_str()), 0) << hex_bytes(name);
        links_[name] = std::move(pty);
    }

    // The link whose pty a descriptor is open on, or "" for none.
    std::string opened_link(int fd)
    {
        struct stat opened{};
        if (fd <= 0 || fstat(fd, &opened) != 0)
            return "";
        for (const auto& link : links_) {
            struct stat target{};
            if (stat(link.second->path().c_str(), &target) == 0 && target.st_rdev == opened.st_rdev)
                return link.first;
        }
        return "";
    }

    scratch_dir dir_{"pilote-paths-"};
    std::map<std::string, std::unique_ptr<board_double>> links_;
};

TEST_F(device_names, a_typed_path_reaches_open_as_the_build_encodes_it)
{
    struct { const char* typed; const char* name8; const char* name16; } cases[] = {
        {"dev\xC3\xA9", "dev\xE9", "dev\xC3\xA9"},                  // é
        {"dev\xE2\x82\xAC", "dev?", "dev\xE2\x82\xAC"},             // euro sign
        {"dev\xC2\xA4", "dev\xA4", "dev\xC2\xA4"},                  // U+00A4, not the euro
        {"dev\xC5\x92", "dev?", "dev\xC5\x92"},                     // Œ, above 0xFF
        {"dev\xF0\x9F\x98\x80", "dev?", "dev\xF0\x9F\x98\x80"},     // above U+FFFF
        {"ttyUSB0", "ttyUSB0", "ttyUSB0"},
    };
    for (const auto& c : cases)
        for (const char* name : {c.name8, c.name16})
            if (links_.count(name) == 0)
                make_link(name);

    for (const auto& c : cases) {
        const text chosen = from_utf8((dir_ / c.typed).c_str());
        const int32_t fd = open_line(BOARD_PORT, chosen.c_str());
        EXPECT_GT(fd, 0) << hex_bytes(c.typed);
        EXPECT_EQ(hex_bytes(opened_link(fd)), hex_bytes(per_width<std::string>(c.name8, c.name16)))
            << "typed " << hex_bytes(c.typed);
        port_close(BOARD_PORT);
    }
}

TEST_F(device_names, a_path_that_does_not_encode_to_an_existing_name_fails)
{
    make_link("dev\xE9");
    // In pilote16 "é" is U+00E9 and reaches open() as C3 A9, which is absent.
    const text path = to_text(dir_ / "dev\xE9");
    EXPECT_EQ(open_line(PORT_ANY, path.c_str()) > 0, text_width == 8);
}

}  // namespace
