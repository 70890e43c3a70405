/* Records through libpilote on one line and holds every sample to what the
 * simulated board plays (the recording check of the guest, checks/recording):
 *
 *   guest_record PATH SINE_HZ MEAN_V AMPLITUDE_V PIN:PERIOD_MS:WIDTH_MS...
 *
 * A0 plays that sine and each PIN its low pulses, started before. In turn:
 * a continuous recording of A0 at the firmware's shortest period for
 * CONTINUOUS_S of the board's time, a burst of its whole memory at the
 * burst's shortest period, and EDGE_COUNT edges of the pins. A sample is
 * wrong when it is off the sine fitted to the whole recording (its
 * frequency known, its phase not: the recording starts when it starts);
 * lost, repeated or missing ones show in the numbering and the count. Prints
 * what it found; exits 0 when nothing was wrong. */
#include "pilote.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define CONTINUOUS_S 10.0
#define EDGE_COUNT 48
#define PIN_MAX 4
#define READ_SCANS 4096
#define READ_WAIT_MS 200
/* The whole of one recording in wall-clock time, on an emulated machine. */
#define RECORDING_LIMIT_S 120.0
/* Off the fitted sine by more than this is a wrong sample: the simulator's
 * ADC is exact at every clock, so half a count of rounding, and room. */
#define WRONG_COUNTS 1.5
/* The fit's amplitude and mean against what was played. */
#define WAVE_COUNTS 4.0
/* An edge's interval against the pulses': input 8 is captured (0.5 us
 * ticks), the others timed from their pin-change interrupt. */
#define CAPTURE_S 1e-6
#define PIN_CHANGE_S 10e-6
#define COUNTS_PER_V (1024 / 5.0)

typedef struct {
    double hz, mean_v, amplitude_v;
} sine;

typedef struct {
    int32_t pin;
    double period_ms, width_ms;
} pulses;

static int faults;

static void fault(const char *what, ...) __attribute__((format(printf, 1, 2)));
static void fault(const char *what, ...)
{
    va_list arguments;
    va_start(arguments, what);
    printf("FAULT: ");
    vprintf(what, arguments);
    printf("\n");
    va_end(arguments);
    ++faults;
}

static double now_s(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Reads a recording of one channel to its end, or until room is full; the
 * count of samples. */
static int64_t read_all(pilote_board *board, int16_t *samples, int64_t room, pilote_recording_status *status)
{
    int64_t total = 0;
    const double deadline = now_s() + RECORDING_LIMIT_S;
    for (;;) {
        int64_t first = 0, got = 0;
        int64_t want = room - total < READ_SCANS ? room - total : READ_SCANS;
        if (want <= 0) {
            pilote_record_stop(board);
            return total;
        }
        pilote_status read = pilote_record_read(board, samples + total, want, &first, &got, READ_WAIT_MS);
        if (read != PILOTE_OK) {
            fault("read: %s", pilote_message());
            return total;
        }
        if (got > 0 && first != total)
            fault("scan %lld came where %lld was due", (long long)first, (long long)total);
        total += got;
        pilote_record_status(board, status);
        if (!status->running && got == 0)
            return total;
        if (now_s() > deadline) {
            fault("still running after %.0f s", RECORDING_LIMIT_S);
            pilote_record_stop(board);
            return total;
        }
    }
}

/* Fits mean + a sin + b cos at the sine's known frequency, by least squares;
 * the worst sample's distance from it, the fit's amplitude and mean. */
static double worst_off_sine(const int16_t *samples, int64_t count, double radians_per_sample, double *amplitude,
                             double *mean)
{
    double m[3][3] = {{0}}, v[3] = {0};
    for (int64_t n = 0; n < count; ++n) {
        const double row[3] = {sin(radians_per_sample * (double)n), cos(radians_per_sample * (double)n), 1};
        for (int i = 0; i < 3; ++i) {
            v[i] += row[i] * samples[n];
            for (int j = 0; j < 3; ++j)
                m[i][j] += row[i] * row[j];
        }
    }
    /* Cramer's rule on the 3 x 3 normal equations. */
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    double x[3];
    for (int k = 0; k < 3; ++k) {
        double c[3][3];
        memcpy(c, m, sizeof c);
        for (int i = 0; i < 3; ++i)
            c[i][k] = v[i];
        x[k] = (c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) - c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
                c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0])) / det;
    }
    *amplitude = hypot(x[0], x[1]);
    *mean = x[2];
    double worst = 0;
    for (int64_t n = 0; n < count; ++n) {
        double fitted = x[0] * sin(radians_per_sample * (double)n) + x[1] * cos(radians_per_sample * (double)n) + x[2];
        if (fabs(samples[n] - fitted) > worst)
            worst = fabs(samples[n] - fitted);
    }
    return worst;
}

/* One recording of A0 at the mode's shortest period, held to the sine. */
static void record_sine(pilote_board *board, const char *what, int32_t mode, int32_t cycles, int64_t scans,
                        const pilote_limits *limits, const sine *played)
{
    pilote_request request;
    pilote_request_init(&request);
    request.channels[0] = 0;
    request.rate_hz = (double)limits->clock_hz / cycles;
    request.scans = scans;
    request.mode = mode;
    pilote_recording_info info;
    const double started = now_s();
    if (pilote_record_start(board, &request, &info) != PILOTE_OK) {
        fault("%s: %s", what, pilote_message());
        return;
    }
    /* Room for one more, which would be one too many. */
    int16_t *samples = malloc((size_t)(scans + 1) * sizeof *samples);
    pilote_recording_status status;
    int64_t count = read_all(board, samples, scans + 1, &status);
    int64_t missing = 0;
    for (int64_t n = 0; n < count; ++n)
        missing += samples[n] < 0;
    printf("%s: %lld of %lld samples at %.1f per s (ADC prescaler %d) in %.1f s, %lld lost, %lld corrupted%s\n", what,
           (long long)count, (long long)scans, 1 / info.conversion_s, info.adc_prescaler, now_s() - started,
           (long long)status.lost, (long long)status.corrupted, status.cut ? ", cut" : "");
    if (count != scans)
        fault("%s: %lld samples, %lld asked for", what, (long long)count, (long long)scans);
    if (status.lost || status.corrupted || missing || status.cut)
        fault("%s: %lld lost, %lld corrupted, %lld missing%s", what, (long long)status.lost,
              (long long)status.corrupted, (long long)missing, status.cut ? ", cut" : "");
    if (count > 0 && !missing) {
        double amplitude, mean;
        double worst = worst_off_sine(samples, count, 2 * M_PI * played->hz * info.conversion_s, &amplitude, &mean);
        printf("%s: the sine fitted: amplitude %.2f, mean %.2f counts; worst sample %.2f counts off\n", what,
               amplitude, mean, worst);
        if (worst > WRONG_COUNTS)
            fault("%s: a sample %.2f counts off the sine (at most %.1f)", what, worst, WRONG_COUNTS);
        if (fabs(amplitude - played->amplitude_v * COUNTS_PER_V) > WAVE_COUNTS ||
            fabs(mean - played->mean_v * COUNTS_PER_V) > WAVE_COUNTS)
            fault("%s: the sine fitted is not the one played", what);
    }
    free(samples);
}

/* Edges of the pins, each pin's intervals held to its pulses. */
static void record_edges(pilote_board *board, const pulses *played, int count)
{
    int32_t pins[PIN_MAX];
    for (int i = 0; i < count; ++i)
        pins[i] = played[i].pin;
    if (pilote_edges_start(board, pins, count, EDGE_COUNT) != PILOTE_OK) {
        fault("edges: %s", pilote_message());
        return;
    }
    pilote_edge edges[EDGE_COUNT + 1];
    int64_t total = 0;
    pilote_recording_status status;
    const double deadline = now_s() + RECORDING_LIMIT_S;
    for (;;) {
        int64_t got = 0;
        if (pilote_edges_read(board, edges + total, EDGE_COUNT + 1 - total, &got, READ_WAIT_MS) != PILOTE_OK) {
            fault("edges: %s", pilote_message());
            return;
        }
        total += got;
        pilote_record_status(board, &status);
        if ((!status.running && got == 0) || total > EDGE_COUNT || now_s() > deadline)
            break;
    }
    printf("edges: %lld of %d, %lld lost, %lld corrupted%s\n", (long long)total, EDGE_COUNT, (long long)status.lost,
           (long long)status.corrupted, status.cut ? ", cut" : "");
    if (total != EDGE_COUNT || status.lost || status.corrupted || status.cut)
        fault("edges: %lld of %d, %lld lost, %lld corrupted", (long long)total, EDGE_COUNT, (long long)status.lost,
              (long long)status.corrupted);
    for (int i = 0; i < count; ++i) {
        const pulses *p = &played[i];
        const double limit = p->pin == 8 ? CAPTURE_S : PIN_CHANGE_S;
        double worst = 0;
        int seen = 0;
        const pilote_edge *last = NULL;
        for (int64_t e = 0; e < total; ++e) {
            if (edges[e].pin != p->pin)
                continue;
            ++seen;
            if (last) {
                /* Low for the width after a falling edge, high for the rest. */
                double want = (last->rising ? p->period_ms - p->width_ms : p->width_ms) / 1000;
                double off = fabs(edges[e].time_s - last->time_s - want);
                if (edges[e].rising == last->rising)
                    fault("edges: two %s edges in a row on input %d", last->rising ? "rising" : "falling", p->pin);
                if (off > worst)
                    worst = off;
            }
            last = &edges[e];
        }
        printf("edges: input %d, %d edges, worst interval %.1f us off\n", p->pin, seen, worst * 1e6);
        if (seen < 2)
            fault("edges: input %d gave %d edges", p->pin, seen);
        if (worst > limit)
            fault("edges: input %d's interval %.1f us off (at most %.0f)", p->pin, worst * 1e6, limit * 1e6);
    }
}

int main(int argc, char **argv)
{
    if (argc < 6 || argc - 5 > PIN_MAX) {
        fprintf(stderr, "usage: guest_record PATH SINE_HZ MEAN_V AMPLITUDE_V PIN:PERIOD_MS:WIDTH_MS...\n");
        return 2;
    }
    const sine played = {atof(argv[2]), atof(argv[3]), atof(argv[4])};
    pulses gates[PIN_MAX];
    int gate_count = 0;
    for (int i = 5; i < argc; ++i, ++gate_count)
        if (sscanf(argv[i], "%d:%lf:%lf", &gates[gate_count].pin, &gates[gate_count].period_ms,
                   &gates[gate_count].width_ms) != 3) {
            fprintf(stderr, "guest_record: %s is no PIN:PERIOD_MS:WIDTH_MS\n", argv[i]);
            return 2;
        }

    pilote_board *board = NULL;
    const double opening = now_s();
    if (pilote_open(argv[1], &board) != PILOTE_OK) {
        printf("FAULT: open %s: %s\n", argv[1], pilote_message());
        return 1;
    }
    pilote_limits limits;
    if (pilote_limits_of(board, &limits) != PILOTE_OK) {
        printf("FAULT: limits: %s\n", pilote_message());
        pilote_close(board);
        return 1;
    }
    printf("%s: opened in %.1f s; limits: %d burst samples, %d and %d cycles\n", argv[1], now_s() - opening,
           limits.burst_samples, limits.continuous_min_cycles, limits.burst_min_cycles);
    const int64_t continuous_scans = (int64_t)(CONTINUOUS_S * limits.clock_hz / limits.continuous_min_cycles);
    record_sine(board, "continuous", PILOTE_MODE_CONTINUOUS, limits.continuous_min_cycles, continuous_scans, &limits,
                &played);
    record_sine(board, "burst", PILOTE_MODE_BURST, limits.burst_min_cycles, limits.burst_samples, &limits, &played);
    record_edges(board, gates, gate_count);
    pilote_close(board);
    return faults ? 1 : 0;
}
