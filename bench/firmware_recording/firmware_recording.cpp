// The firmware's recordings measured on the simulated board: a sine recorded
// at each rate (its frequency, amplitude and mean against those played),
// light-gate pulses timed on each input (against the simulator's own edges),
// and, on the firmware's stack-probe build, the stack's deepest reach.
// Run by hand: bench/firmware_recording/firmware_recording (README.md).
#include "sim_board.h"

#include "firmware/pilote_board/pin_map.h"
#include "firmware/pilote_board/wire.h"
#include "recording/stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int ANSWER_MS = 1000;
constexpr double VOLTS_PER_COUNT = 5.0 / 1024;

std::string answer(sim_board &board, const std::string &command)
{
    board.send(command + "\r");
    std::string line = board.read_line(ANSWER_MS);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// What the board sends up to its end frame, keeping the lease meanwhile.
recording::recording_stream until_end(sim_board &board, recording::items kind, int limit_ms)
{
    recording::recording_stream stream(kind);
    const double start = now_us();
    double kept = start;
    while (!stream.ended() && now_us() - start < limit_ms * 1000.0) {
        const std::string bytes = board.collect(50);
        stream.feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        if (now_us() - kept > 1e6) {
            board.send("RK\r");
            kept = now_us();
        }
    }
    return stream;
}

bool simulator(sim_board &board, const std::string &command)
{
    const std::string reply = board.command(command);
    if (reply != "ok")
        std::fprintf(stderr, "simulator: %s: %s\n", command.c_str(), reply.c_str());
    return reply == "ok";
}

// --- a sine fitted to the samples ------------------------------------------

struct sine_fit {
    double frequency = 0, amplitude = 0, mean = 0, residual = 0;  // Hz, V, V, V (RMS)
};

// Least squares of mean + a sin + b cos at one frequency; the RMS residual.
sine_fit fit_at(const std::vector<double> &t, const std::vector<double> &v, double frequency)
{
    double m[3][4] = {};
    for (size_t i = 0; i < t.size(); ++i) {
        const double w = 2 * M_PI * frequency * t[i];
        const double row[3] = {1, std::sin(w), std::cos(w)};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                m[r][c] += row[r] * row[c];
            m[r][3] += row[r] * v[i];
        }
    }
    for (int p = 0; p < 3; ++p)
        for (int r = p + 1; r < 3; ++r) {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 4; ++c)
                m[r][c] -= f * m[p][c];
        }
    double x[3];
    for (int r = 2; r >= 0; --r) {
        x[r] = m[r][3];
        for (int c = r + 1; c < 3; ++c)
            x[r] -= m[r][c] * x[c];
        x[r] /= m[r][r];
    }
    double squares = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const double w = 2 * M_PI * frequency * t[i];
        const double e = v[i] - (x[0] + x[1] * std::sin(w) + x[2] * std::cos(w));
        squares += e * e;
    }
    return {frequency, std::hypot(x[1], x[2]), x[0], std::sqrt(squares / double(t.size()))};
}

// The frequency within 2 % of `near` that fits best: steps of a tenth of
// the record's resolution (1 / its length) find the main lobe, a
// golden-section search its bottom.
sine_fit fit_sine(const std::vector<double> &t, const std::vector<double> &v, double near)
{
    const double step = 0.1 / (t.back() - t.front());
    double best = near, best_residual = fit_at(t, v, near).residual;
    for (double f = near * 0.98; f <= near * 1.02; f += step) {
        const double residual = fit_at(t, v, f).residual;
        if (residual < best_residual)
            best = f, best_residual = residual;
    }
    const double golden = (std::sqrt(5.0) - 1) / 2;
    double lo = best - step, hi = best + step;
    for (int i = 0; i < 60; ++i) {
        const double a = hi - golden * (hi - lo), b = lo + golden * (hi - lo);
        if (fit_at(t, v, a).residual < fit_at(t, v, b).residual)
            hi = b;
        else
            lo = a;
    }
    return fit_at(t, v, (lo + hi) / 2);
}

struct rate_case {
    const char *mode;  // "RC" or "RB"
    uint32_t cycles;   // a conversion's period
    uint32_t scans;
    double sine_hz;    // below a tenth of the rate
};

// A sine of 2.0 V about 2.5 V on A0 at each rate.
void sines(sim_board &board)
{
    const rate_case cases[] = {
        {"RC", 160000, 1000, 5},   {"RC", 16000, 2000, 50},   {"RC", 3200, 5000, 440},
        {"RC", 1880, 8510, 440},   {"RB", 1600, 1000, 880},   {"RB", 800, 1000, 1760},
        {"RB", 400, 1000, 3520},
    };
    const double mean_v = 2.5, amplitude_v = 2.0;
    std::printf("| mode | rate S/s | ADC clock | samples | lost | sine Hz | frequency error | amplitude error mV "
                "| mean error mV | residual RMS counts |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (const rate_case &c : cases) {
        char wave[80];
        std::snprintf(wave, sizeof wave, "wave 0 sine %g %g %g", c.sine_hz, mean_v, amplitude_v);
        if (!simulator(board, wave))
            return;
        const std::string command = c.mode + std::to_string(1) + "," + std::to_string(c.cycles) + "," +
                                    std::to_string(c.scans);
        const std::string started = answer(board, command);
        unsigned used = 0, adc = 0;
        if (std::sscanf(started.c_str(), "R+%u,%u", &used, &adc) != 2) {
            std::fprintf(stderr, "%s: %s\n", command.c_str(), started.c_str());
            return;
        }
        const recording::recording_stream stream = until_end(board, recording::items::samples, 30000);
        std::vector<double> t, v;
        const double period_s = double(used) / wire::CLOCK_HZ;
        for (size_t s = 0; s < stream.samples().size(); ++s)
            if (stream.samples()[s] != recording::LOST_SAMPLE) {
                t.push_back(double(stream.first_sample() + int64_t(s)) * period_s);
                v.push_back(stream.samples()[s] * VOLTS_PER_COUNT);
            }
        const sine_fit fit = fit_sine(t, v, c.sine_hz);
        std::printf("| %s | %.0f | %u kHz | %zu | %lld | %g | %+.1f ppm | %+.1f | %+.1f | %.2f |\n",
                    c.mode[1] == 'C' ? "continuous" : "burst", 1.0 / period_s, 16000 / adc, v.size(),
                    static_cast<long long>(stream.lost()), c.sine_hz, (fit.frequency / c.sine_hz - 1) * 1e6,
                    (fit.amplitude - amplitude_v) * 1000, (fit.mean - mean_v) * 1000, fit.residual / VOLTS_PER_COUNT);
    }
    simulator(board, "analog 0 0");
}

// --- light gates --------------------------------------------------------------

struct gate_result {
    size_t edges = 0;
    double worst_us = 0;  // the largest error of a period or a pulse's width
};

// `count` pulses of `width_ms` every `period_ms` on `pin`, timed by the board.
gate_result gate(sim_board &board, int pin, double period_ms, double width_ms, int count)
{
    const int bit = 1 << pin_map::input_channel(pin);
    gate_result result;
    if (answer(board, "RE" + std::to_string(bit) + "," + std::to_string(2 * count)) != "R+8,0")
        return result;
    char pulses[80];
    std::snprintf(pulses, sizeof pulses, "pulses %d %g %g %d", pin, period_ms, width_ms, count);
    if (!simulator(board, pulses))
        return result;
    const recording::recording_stream stream =
        until_end(board, recording::items::edges, int(period_ms * count) + 5000);
    const std::vector<recording::edge_item> &edges = stream.edges();
    result.edges = edges.size();
    const double us_per_tick = 1e6 * wire::EDGE_TICK_CYCLES / wire::CLOCK_HZ;
    for (size_t i = 1; i < edges.size(); ++i) {
        const double us = double(edges[i].ticks - edges[i - 1].ticks) * us_per_tick;
        // After a falling edge the pulse's width, after a rising one the gap.
        const double expected_us = (edges[i].rising ? width_ms : period_ms - width_ms) * 1000;
        result.worst_us = std::max(result.worst_us, std::fabs(us - expected_us));
    }
    return result;
}

void gates(sim_board &board)
{
    std::printf("\n| input | period ms | pulse ms | edges | timed | worst error us |\n|---|---|---|---|---|---|\n");
    struct gate_case {
        double period_ms, width_ms;
    };
    // A picket fence's bars 2 to 25 ms apart, then shorter and shorter pulses.
    const gate_case cases[] = {{25, 10}, {2, 1}, {1, 0.1}, {0.2, 0.05}, {0.1, 0.02}, {0.05, 0.01}, {0.02, 0.005}};
    const int count = 20;
    for (int pin : {8, 2, 4, 7})
        for (const gate_case &c : cases) {
            const gate_result r = gate(board, pin, c.period_ms, c.width_ms, count);
            const bool all = r.edges == size_t(2 * count);
            // With edges missing the widths and gaps mean nothing.
            char worst[16] = "-";
            if (all)
                std::snprintf(worst, sizeof worst, "%.2f", r.worst_us);
            std::printf("| %d | %g | %g | %zu of %d | %s | %s |\n", pin, c.period_ms, c.width_ms, r.edges,
                        2 * count, all ? "yes" : "no", worst);
            if (r.edges != size_t(2 * count)) {
                board.send("RX\r");
                until_end(board, recording::items::edges, ANSWER_MS);
                simulator(board, "input " + std::to_string(pin) + " 1");
                break;
            }
        }
}

// --- the stack ------------------------------------------------------------------

// The probe's "RS" answer: the stack's deepest reach and the bytes it never
// reached, since the board's reset.
std::string stack_reach(sim_board &board)
{
    board.drain(20);
    std::string reach = answer(board, "RS");
    return reach.size() > 2 ? reach.substr(2) : "no answer";
}

void stack(sim_board &board)
{
    std::printf("\n| after | stack's deepest reach, bytes | never reached, bytes |\n|---|---|---|\n");
    const auto row = [&](const char *after) {
        std::string reach = stack_reach(board);
        const size_t comma = reach.find(',');
        std::printf("| %s | %s | %s |\n", after, reach.substr(0, comma).c_str(),
                    comma == std::string::npos ? "" : reach.substr(comma + 1).c_str());
    };
    row("start-up");
    for (const char *command : {"EA0\r\r", "EA5\r\r", "IJKLMN", "EB2\r", "SA9200\r", "SA3-5\r", "SBA1\r"})
        board.send(command);
    row("the measurement program's commands");
    for (const char *command : {"RV", "RC0,2000,10", "RC1,1,1", "RB63,400,1000", "RTA6r1,0", "RC1,4294967295,1"})
        answer(board, command);
    row("the version and refusals");
    simulator(board, "wave 0 sine 440 2.5 2");
    answer(board, "RC1,1880,8510");
    until_end(board, recording::items::samples, 5000);
    answer(board, "RC63,1880,1400");
    until_end(board, recording::items::samples, 5000);
    row("continuous at the top rate, one and six channels");
    answer(board, "RTA0r512,50\rRB63,400,170");
    for (int i = 0; i < 10; ++i)
        board.send("RK\rSA9100\r");
    until_end(board, recording::items::samples, 5000);
    answer(board, "RTP2f0,10\rRB1,400,1000");
    simulator(board, "pulses 2 1 0.5 3");
    until_end(board, recording::items::samples, 5000);
    row("bursts at 40 kS/s with their triggers, the host talking");
    answer(board, "RE15,0");
    for (int pin : {2, 4, 7, 8})
        simulator(board, "pulses " + std::to_string(pin) + " 0.1 0.03 200");
    board.collect(100);
    board.send("RX\r");
    until_end(board, recording::items::edges, 5000);
    answer(board, "RE15,0");
    simulator(board, "wait 2100");  // nothing renews the lease
    board.drain(50);
    row("edges on all four inputs at once, RX, the lease");
}

}  // namespace

int main()
{
    sim_board board(sim_path(), firmware_path());
    if (!board.ok()) {
        std::fprintf(stderr, "simulated board: %s\n", board.problem().c_str());
        return 1;
    }
    sines(board);
    gates(board);
    // The probe's build, if made (target firmware_probe).
    sim_board probe(sim_path(), BOARD_FIRMWARE_PROBE);
    if (probe.ok())
        stack(probe);
    else
        std::printf("\n(no stack probe: build the target firmware_probe)\n");
    return 0;
}
