// A continuous recording through libpilote for a chosen time, and what came
// of it: samples a second, lost, repeated and corrupted, values that are not
// the ones played, the reading thread's processor time per 1000 samples,
// and the process's resident memory early and at the end (flat over a long
// run). Run by hand:
//
//   bench/continuous/continuous pty [RATE] [CHANNELS] [SECONDS]
//   bench/continuous/continuous sim [RATE] [CHANNELS] [SECONDS] [BRIDGE]
//
// pty: the recording board double on a pseudo-terminal (the host's side
// alone, at any rate); sim: the real firmware on the simulated board, behind
// the USB-serial chip model BRIDGE (none, uno, ftdi...). Defaults: 8000
// scans/s of one channel for 60 s, bridge none.
#include "pilote.h"
#include "sim_board.h"
#include "support/recording_double.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

double thread_cpu_s()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long resident_kb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string where = argc > 1 ? argv[1] : "pty";
    const double rate = argc > 2 ? std::atof(argv[2]) : 8000;
    const int channels = argc > 3 ? std::atoi(argv[3]) : 1;
    const double seconds = argc > 4 ? std::atof(argv[4]) : 60;
    const std::string bridge = argc > 5 ? argv[5] : "none";
    if ((where != "pty" && where != "sim") || channels < 1 || channels > 6 || rate <= 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: continuous pty|sim [RATE] [CHANNELS] [SECONDS] [BRIDGE]\n");
        return 2;
    }

    // What each channel plays: a known value for every sample.
    std::unique_ptr<recording_double> pty;
    std::unique_ptr<sim_board> sim;
    std::vector<int> expected(6);
    std::string path;
    if (where == "pty") {
        pty = std::make_unique<recording_double>();
        path = pty->path();
    } else {
        sim = std::make_unique<sim_board>(sim_path(), firmware_path(), bridge == "none" ? "" : bridge);
        if (!sim->ok()) {
            std::fprintf(stderr, "continuous: %s\n", sim->problem().c_str());
            return 1;
        }
        for (int c = 0; c < 6; ++c) {
            const int mv = 400 + 700 * c;
            if (sim->command("analog " + std::to_string(c) + " " + std::to_string(mv)) != "ok")
                std::fprintf(stderr, "continuous: the simulator took no analog %d\n", c);
            expected[size_t(c)] = mv * 1024 / 5000;
        }
        path = sim->path();
    }
    pilote_board* board = nullptr;
    if (pilote_open(path.c_str(), &board) != PILOTE_OK) {
        std::fprintf(stderr, "continuous: %s\n", pilote_message());
        return 1;
    }
    pilote_request q;
    pilote_request_init(&q);
    q.channel_count = channels;
    for (int c = 0; c < channels; ++c)
        q.channels[c] = c;
    q.rate_hz = rate;
    q.scans = int64_t(rate * seconds);
    q.mode = PILOTE_MODE_CONTINUOUS;
    pilote_recording_info info{};
    if (pilote_record_start(board, &q, &info) != PILOTE_OK) {
        std::fprintf(stderr, "continuous: %s\n", pilote_message());
        return 1;
    }

    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = thread_cpu_s();
    std::vector<int16_t> buffer(size_t(4096 * channels));
    int64_t scans = 0, wrong = 0, lost_values = 0;
    long early_kb = 0;
    pilote_recording_status status{};
    for (;;) {
        int64_t got = 0, first = 0;
        if (pilote_record_read(board, buffer.data(), 4096, &first, &got, 200) != PILOTE_OK) {
            std::fprintf(stderr, "continuous: %s\n", pilote_message());
            break;
        }
        for (int64_t i = 0; i < got * channels; ++i) {
            const int64_t sample = (first + i / channels) * channels + i % channels;
            const int c = int(i % channels);
            const int16_t v = buffer[size_t(i)];
            if (v < 0)
                ++lost_values;
            else if (v != (pty ? int16_t((sample * 7 + c * 100) % 1024) : int16_t(expected[size_t(c)])) &&
                     ++wrong <= 3)
                std::fprintf(stderr, "sample %lld of A%d: %d\n", (long long)sample, c, int(v));
        }
        scans += got;
        if (early_kb == 0 && std::chrono::steady_clock::now() - t0 > std::chrono::seconds(10))
            early_kb = resident_kb();
        pilote_record_status(board, &status);
        if (!status.running && got == 0)
            break;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = thread_cpu_s() - cpu0;
    const double samples = double(scans * channels);
    std::printf("%s%s%s: %d channel(s) at %.0f scans/s asked, %.1f given (period %.2f us, ADC /%d)\n", where.c_str(),
                sim ? " bridge " : "", sim ? bridge.c_str() : "", channels, rate, 1.0 / info.scan_s,
                info.conversion_s * 1e6, int(info.adc_prescaler));
    std::printf("  %lld scans in %.1f s: %.0f samples/s; lost %lld, corrupted frames %lld, wrong values %lld\n",
                (long long)scans, wall, samples / wall, (long long)status.lost, (long long)status.corrupted,
                (long long)wrong);
    std::printf("  host processor time %.3f s: %.1f us per 1000 samples; resident %ld kB at 10 s, %ld kB at the end\n",
                cpu, samples > 0 ? cpu / samples * 1e9 : 0.0, early_kb, resident_kb());
    pilote_close(board);
    return status.lost == 0 && wrong == 0 && lost_values == 0 ? 0 : 1;
}
