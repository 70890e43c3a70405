/*
 * Holds the text protocol to exact strings in both directions. The builders must give the full
 * line with its CR, or an empty string when an argument is out of range. The parsers take an
 * answer with its CR already removed, report success as a bool and fill a structure. The tests
 * share no state.
 */
#include "recording/commands.h"

#include <gtest/gtest.h>

using namespace recording;

TEST(commands, lines_as_the_firmware_reads_them)
{
    // The trigger's flag becomes a letter: ('A', 0, true, 512, 100) gives "RTA0r512,100", and
    // false gives f.
    const struct {
        std::string built;
        std::string expected;
    } cases[] = {
        {version_command(), "RV\r"},
        {keep_command(), "RK\r"},
        {stop_command(), "RX\r"},
        {continuous_command(1, 2000, 0), "RC1,2000,0\r"},
        {continuous_command(63, 1880, 480000), "RC63,1880,480000\r"},
        {burst_command(3, 400, 512), "RB3,400,512\r"},
        {trigger_command('A', 0, true, 512, 100), "RTA0r512,100\r"},
        {trigger_command('P', 8, false, 0, 0), "RTP8f0,0\r"},
        {edges_command(15, 16), "RE15,16\r"},
        // 20 characters before the CR is the longest the firmware keeps.
        {continuous_command(63, 67108864, 65535), "RC63,67108864,65535\r"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.built, c.expected);
}

TEST(commands, out_of_the_wire_range_gives_no_line)
{
    // Several entries sit just past a limit. Mask 3 selects two channels, so 512 scans make 1024
    // samples, accepted in the test above, while 513 make 1026.
    const std::string refused[] = {
        continuous_command(0, 2000, 10),          // no channel
        continuous_command(64, 2000, 10),         // a channel beyond A5
        continuous_command(1, 0, 10),             // no period
        continuous_command(63, 67108864, 6553500), // 21 characters
        burst_command(1, 400, 0),                 // a burst needs a count
        burst_command(3, 400, 513),               // 1026 samples > the memory
        trigger_command('A', 6, true, 0, 0),
        trigger_command('A', 0, true, 1024, 0),
        trigger_command('P', 3, true, 0, 0),      // not an edge input
        trigger_command('P', 8, true, 5, 0),      // an edge has no level
        trigger_command('X', 0, true, 0, 0),
        edges_command(0, 1),
        edges_command(16, 1),
    };
    for (const auto& line : refused)
        EXPECT_EQ(line, "");
}

TEST(commands, version_answer)
{
    version_answer v;
    ASSERT_TRUE(parse_version("RV1,1024,1880,400", v));
    EXPECT_EQ(v.version, 1u);
    EXPECT_EQ(v.burst_samples, 1024u);
    EXPECT_EQ(v.continuous_min_cycles, 1880u);
    EXPECT_EQ(v.burst_min_cycles, 400u);
    // The whole line must match: signs, leading spaces and trailing characters are refused, though
    // strtoul would let them by. 99999999999 does not fit in 32 bits.
    for (const char* bad : {"", "RV", "RV1,1024,1880", "RV1,1024,1880,400,", "RV1,1024,1880,400x",
                            "RV0,1024,1880,400", "RV1,,1880,400", "rv1,1024,1880,400", "RV1,99999999999,1,1",
                            "RV-1,1024,1880,400", " RV1,1024,1880,400"})
        EXPECT_FALSE(parse_version(bad, v)) << bad;
}

TEST(commands, start_answers)
{
    start_answer a;
    ASSERT_TRUE(parse_start("R+2000,128", a));
    EXPECT_TRUE(a.accepted);
    EXPECT_EQ(a.cycles, 2000u);
    EXPECT_EQ(a.adc_prescaler, 128u);
    ASSERT_TRUE(parse_start("R+8,0", a));  // edges
    EXPECT_EQ(a.cycles, 8u);
    // The structure still holds accepted = true from the answer before, so this also shows that a
    // refusal clears it.
    ASSERT_TRUE(parse_start("R-4", a));
    EXPECT_FALSE(a.accepted);
    EXPECT_EQ(a.refusal, 4u);
    for (const char* bad : {"", "R+", "R+2000", "R+0,128", "R-", "R-4,1", "R+2000,128\r", "RV1,1024,1880,400"})
        EXPECT_FALSE(parse_start(bad, a)) << bad;
}
