// The simulated chip as the firmware's timed recordings rely on it: timer 1
// in each of its modes and its input capture, the converter's auto-trigger
// and its result, the UART's frame, and the signals the simulator plays on
// the inputs.  A probe program on the chip (chip_probe.c) measures them; a
// time is the simulator's own count of the chip's cycles.
#include "sim_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double CYCLES_PER_MS = 16000;

class chip_test : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(board.ok()) << board.problem(); }

    void set(const std::string &line) { ASSERT_EQ(board.command(line), "ok") << line; }

    // A probe command's answer: the numbers after its letter.  The longest
    // wait is the probe's second of patience, in the board's time, which a
    // busy machine may take a few times over.
    std::vector<long> ask(const std::string &command)
    {
        board.send(command + "\r");
        const std::string line = board.read_line(15000);
        EXPECT_EQ(line.substr(0, 1), command.substr(0, 1)) << command << " answered " << line;
        std::istringstream words(line.substr(1));
        std::vector<long> numbers;
        for (long number; words >> number;)
            numbers.push_back(number);
        if (numbers.empty())
            numbers.push_back(-1);
        return numbers;
    }

    // The chip's cycles from the end of the latest command to its answer.
    double answer_cycles()
    {
        const std::string reply = board.command("latency");
        return std::atof(reply.substr(reply.find(' ') + 1).c_str());
    }

    // Cycles between two of the events `command` waits for, its count of
    // them last: the difference of two runs, which share the set-up.
    double cycles_per_event(const std::string &command, long few, long many)
    {
        const long counts[2] = {few, many};
        double cycles[2];
        for (int i = 0; i < 2; ++i) {
            const std::vector<long> seen = ask(command + " " + std::to_string(counts[i]));
            EXPECT_EQ(seen[0], counts[i]) << command << ": events seen";
            cycles[i] = answer_cycles();
        }
        return (cycles[1] - cycles[0]) / double(many - few);
    }

    sim_board board{sim_path(), CHIP_PROBE};
};

// TIFR1's flags, as the probe's T command names them.
constexpr int TOV1 = 0, OCF1A = 1, OCF1B = 2, ICF1 = 5;

struct timer_case {
    const char *what;
    int wgm, cs, icr1, ocr1a, ocr1b, flag;
    double cycles;  // between two of the flags, as the datasheet's modes give them
};

const timer_case TIMER_CASES[] = {
    {"normal",                          0,  1, 0,    0,    0,   TOV1,  65536},
    {"phase correct 8-bit (the core's)", 1, 2, 0,    0,    0,   TOV1,  2 * 255 * 8},
    {"phase correct 8-bit, OCR1B twice", 1, 2, 0,    0,    100, OCF1B, 255 * 8},
    {"phase correct 9-bit",             2,  1, 0,    0,    0,   TOV1,  2 * 511},
    {"phase correct 10-bit",            3,  1, 0,    0,    0,   TOV1,  2 * 1023},
    {"CTC on OCR1A",                    4,  1, 0,    999,  0,   OCF1A, 1000},
    {"CTC on OCR1A at /64",             4,  3, 0,    99,   0,   OCF1A, 100 * 64},
    {"CTC on OCR1A at /1024",           4,  5, 0,    9,    0,   OCF1A, 10 * 1024},
    {"CTC, OCR1B",                      4,  1, 0,    999,  300, OCF1B, 1000},
    {"fast PWM 8-bit",                  5,  1, 0,    0,    0,   TOV1,  256},
    {"fast PWM 9-bit",                  6,  1, 0,    0,    0,   TOV1,  512},
    {"fast PWM 10-bit",                 7,  1, 0,    0,    0,   TOV1,  1024},
    {"phase and frequency correct, ICR1", 8, 1, 1000, 0,   0,   TOV1,  2000},
    {"phase and frequency correct, OCR1A", 9, 1, 0,  1000, 0,   TOV1,  2000},
    {"phase correct, ICR1",            10,  1, 700,  0,    0,   TOV1,  1400},
    {"phase correct, ICR1 at TOP",     10,  1, 700,  0,    0,   ICF1,  1400},
    {"phase correct, OCR1A",           11,  1, 0,    700,  0,   TOV1,  1400},
    {"CTC on ICR1",                    12,  1, 1499, 0,    0,   ICF1,  1500},
    {"fast PWM, ICR1",                 14,  1, 1999, 0,    0,   TOV1,  2000},
    {"fast PWM, OCR1A",                15,  1, 0,    1999, 0,   TOV1,  2000},
};

TEST_F(chip_test, timer1_runs_each_mode_at_the_period_of_the_datasheet)
{
    for (const timer_case &mode : TIMER_CASES) {
        SCOPED_TRACE(mode.what);
        std::ostringstream command;
        command << "T " << mode.wgm << ' ' << mode.cs << ' ' << mode.icr1 << ' ' << mode.ocr1a << ' '
                << mode.ocr1b << ' ' << mode.flag;
        EXPECT_NEAR(cycles_per_event(command.str(), 4, 24), mode.cycles, mode.cycles * 0.01);
    }
}

TEST_F(chip_test, in_the_cores_mode_tcnt1_counts_up_and_down)
{
    ask("T 1 3 0 0 0 0 0");  // mode 1 at /64, as the Arduino core starts it
    long lowest = 1 << 16, highest = -1;
    for (int i = 0; i < 40; ++i) {
        const long count = ask("R")[0];
        lowest = std::min(lowest, count);
        highest = std::max(highest, count);
    }
    EXPECT_GE(lowest, 0);
    EXPECT_LE(highest, 255);
    EXPECT_GT(highest - lowest, 50);
}

// A light gate's picket fence on pin 8: the captures of both edges are the
// pulses' widths and gaps, in timer 1's ticks (/8: 2 per microsecond).
TEST_F(chip_test, input_capture_times_the_pulses_played_on_pin_8)
{
    ask("T 0 2 0 0 0 0 0");
    set("pulses 8 2 0.5 20");
    const std::vector<long> captures = ask("C 7");
    ASSERT_EQ(captures[0], 7);
    for (size_t i = 2; i < captures.size(); ++i) {
        const long ticks = (captures[i] - captures[i - 1] + 65536) % 65536;
        // The first capture is a falling edge: a pulse, then a gap.
        EXPECT_NEAR(ticks, i % 2 == 0 ? 1000 : 3000, 1) << "edge " << i;
    }
}

TEST_F(chip_test, input_capture_in_the_cores_mode_captures_the_count)
{
    ask("T 1 3 0 0 0 0 0");
    set("pulses 8 1.3 0.4 20");
    const std::vector<long> captures = ask("C 6");
    ASSERT_EQ(captures[0], 6);
    long nonzero = 0;
    for (size_t i = 1; i < captures.size(); ++i) {
        EXPECT_LE(captures[i], 255);
        nonzero += captures[i] != 0;
    }
    EXPECT_GE(nonzero, 4);
}

// With ICR1 as TOP there is no capture: ICF1 comes at TOP, ICR1 stays TOP.
TEST_F(chip_test, with_icr1_as_top_the_pin_captures_nothing)
{
    for (const char *setup : {"T 12 2 3000 0 0 0 0", "T 14 2 3000 0 0 0 0"}) {
        SCOPED_TRACE(setup);
        ask(setup);
        set("pulses 8 0.7 0.2 20");
        const std::vector<long> captures = ask("C 4");
        ASSERT_EQ(captures[0], 4);
        for (size_t i = 1; i < captures.size(); ++i)
            EXPECT_EQ(captures[i], 3000);
    }
}

struct trigger_case {
    const char *what;
    const char *timer;  // the probe's set-up of timer 1, or nullptr
    const char *signal; // a simulator command for the capture's pin, or nullptr
    int adts, adps;
    double cycles;      // between two conversions
};

const trigger_case TRIGGER_CASES[] = {
    {"free running at /128", nullptr, nullptr, 0, 7, 13 * 128},
    {"free running at /16", nullptr, nullptr, 0, 4, 13 * 16},
    {"timer 0 compare match A", nullptr, nullptr, 3, 7, 256 * 64},
    {"timer 0 overflow", nullptr, nullptr, 4, 7, 256 * 64},
    {"timer 1 compare match B", "T 4 2 0 1999 0 0 0", nullptr, 5, 7, 2000 * 8},
    {"timer 1 overflow", "T 14 1 3999 0 0 0 0", nullptr, 6, 7, 4000},
    {"timer 1 capture event", "T 0 2 0 0 0 0 0", "pulses 8 1 0.5 1000", 7, 7, 16000},
};

TEST_F(chip_test, the_converter_is_triggered_by_each_source_at_its_rate)
{
    for (const trigger_case &source : TRIGGER_CASES) {
        SCOPED_TRACE(source.what);
        if (source.timer)
            ask(source.timer);
        if (source.signal)
            set(source.signal);
        // The interrupt clears the flags; the phase of a free-running timer
        // against the start is at most one period over the 100 conversions.
        const std::string command = "A " + std::to_string(source.adts) + " " + std::to_string(source.adps);
        const long counts[2] = {10, 110};
        double at[2];
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(ask(command + " " + std::to_string(counts[i]) + " 1")[0], counts[i]);
            at[i] = answer_cycles();
        }
        EXPECT_NEAR((at[1] - at[0]) / 100, source.cycles, source.cycles * 0.02);
    }
}

// The chip starts a conversion on the trigger flag's rising edge: a flag
// nobody clears starts one conversion, and the firmware would stall.
TEST_F(chip_test, a_trigger_flag_left_set_starts_no_second_conversion)
{
    ask("T 4 2 0 199 0 0 0");
    EXPECT_EQ(ask("A 5 7 5 0")[0], 1);
    EXPECT_EQ(ask("A 5 7 5 1")[0], 5);
}

// The interrupt turns the multiplexer over before it reads: the result is
// still that of the channel the conversion started with.
TEST_F(chip_test, a_result_is_the_channel_its_conversion_sampled)
{
    set("analog 0 1000");
    set("analog 1 4000");
    ask("T 4 2 0 1999 0 0 0");
    const std::vector<long> results = ask("A 5 7 6 3");
    ASSERT_EQ(results[0], 6);
    for (size_t i = 1; i < results.size(); ++i)
        EXPECT_EQ(results[i], i % 2 == 1 ? 204 : 819) << "conversion " << i;
}

// The counts of a shape sampled every millisecond from phase `phase` (in
// periods) at sample 0, as the chip converts volts.
std::vector<long> sampled(const std::string &shape, double hz, double mean_v, double amplitude_v, double phase,
                          size_t count)
{
    std::vector<long> counts;
    for (size_t k = 0; k < count; ++k) {
        double turn = phase + hz * double(k) / 1000.0;
        turn -= std::floor(turn);
        double unit = shape == "sine"     ? std::sin(2 * M_PI * turn)
                      : shape == "square" ? (turn < 0.5 ? 1 : -1)
                      : turn < 0.25       ? 4 * turn
                      : turn < 0.75       ? 2 - 4 * turn
                                          : 4 * turn - 4;
        const double volts = std::clamp(mean_v + amplitude_v * unit, 0.0, 5.0);
        counts.push_back(std::min(1023L, long(std::floor(volts * 1024 / 5.0))));
    }
    return counts;
}

// Conversions timed by timer 1 every millisecond read the wave at their
// sampling instants: the best phase leaves at most a count off anywhere
// (the phase in steps of 1/20000 of a period: under a microsecond).
TEST_F(chip_test, a_wave_is_read_at_each_conversions_sampling_instant)
{
    struct {
        const char *shape;
        double hz, mean_v, amplitude_v;
    } waves[] = {{"sine", 213, 2.5, 2.0}, {"square", 97, 2.0, 1.5}, {"triangle", 61, 3.0, 1.8}};
    ask("T 4 2 0 1999 0 0 0");
    for (const auto &wave : waves) {
        SCOPED_TRACE(wave.shape);
        std::ostringstream command;
        command << "wave 0 " << wave.shape << ' ' << wave.hz << ' ' << wave.mean_v << ' ' << wave.amplitude_v;
        set(command.str());
        std::vector<long> results = ask("A 5 7 101 1");
        ASSERT_EQ(results[0], 101);
        // The first conversion after ADEN samples 13.5 ADC clocks in, not 2.
        results.erase(results.begin(), results.begin() + 2);
        long best = 1 << 20;
        for (int step = 0; step < 20000; ++step) {
            const std::vector<long> expected =
                sampled(wave.shape, wave.hz, wave.mean_v, wave.amplitude_v, step / 20000.0, results.size());
            long worst = 0;
            for (size_t k = 0; k < results.size(); ++k)
                worst = std::max(worst, std::labs(expected[k] - results[k]));
            best = std::min(best, worst);
        }
        EXPECT_LE(best, 1);
    }
    set("analog 0 1000");
    EXPECT_EQ(ask("A 5 7 3 1"), (std::vector<long>{3, 204, 204, 204}));
}

// From the voltage of the moment towards the one given: each time constant
// (ten samples) takes the distance left down to 1/e of itself.
TEST_F(chip_test, rc_charges_from_the_present_voltage_towards_its_target)
{
    set("analog 0 4000");
    ask("T 4 2 0 1999 0 0 0");
    set("rc 0 10 1");
    std::vector<long> results = ask("A 5 7 60 1");
    ASSERT_EQ(results[0], 60);
    const double target = 1.0 * 1024 / 5.0;
    for (size_t k = 1; k + 10 < results.size(); ++k) {
        EXPECT_LE(results[k + 1], results[k]) << k;
        const double left = double(results[k]) - target, later = double(results[k + 10]) - target;
        if (left > 100) {
            EXPECT_NEAR(later / left, std::exp(-1.0), 0.02) << k;
        }
    }
    EXPECT_NEAR(double(results.back()), target, 2);
}

TEST_F(chip_test, the_uart_sends_and_receives_10_bit_frames_at_117647_bit_per_second)
{
    // One frame: 10 bits of 17 × 8 cycles = 1360 cycles, 170 ticks at /8;
    // the difference of two runs leaves the frames alone.
    double ticks[2];
    const long sizes[2] = {20, 120};
    for (int i = 0; i < 2; ++i) {
        board.send("U " + std::to_string(sizes[i]) + "\r");
        EXPECT_EQ(board.read_line(2000), std::string(size_t(sizes[i] + 1), 'U') + "\r");
        const std::string sent = board.read_line(2000);
        ASSERT_EQ(sent.substr(0, 1), "U") << sent;
        ticks[i] = std::atof(sent.c_str() + 1);
    }
    EXPECT_NEAR(ticks[1] - ticks[0], 100 * 170, 100 * 170 * 0.005);
    ask("V 50");
    board.send(std::string(50, 'v'));
    const std::string line = board.read_line(2000);
    ASSERT_EQ(line.substr(0, 1), "V") << line;
    EXPECT_NEAR(std::atof(line.c_str() + 1), 49 * 170, 49 * 170 * 0.005);
}

}  // namespace
