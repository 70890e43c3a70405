/* libpilote: an Arduino board running the pilote firmware, for programs of
 * one's own (C, C++, Python through ctypes, Free Pascal).
 *
 * One handle per board; no thread of its own, no dialog, nothing printed.
 * Every function returns a pilote_status; on an error, pilote_message()
 * gives the reason in words, and the library stays usable. The header is
 * the same on every architecture: fixed-width types only.
 */
#ifndef PILOTE_H
#define PILOTE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PILOTE_API __attribute__((visibility("default")))

typedef enum {
    PILOTE_OK = 0,
    PILOTE_NO_DEVICE = 1,     /* no such device, or no board (or several) found */
    PILOTE_BUSY = 2,          /* another program holds it */
    PILOTE_PERMISSION = 3,    /* not allowed to open it; the message gives the fix */
    PILOTE_NO_ANSWER = 4,     /* the board did not answer (unplugged, not flashed) */
    PILOTE_NO_RECORDING = 5,  /* its firmware has no recordings: pilote-diag --flash */
    PILOTE_LIMITS = 6,        /* a request beyond the board's limits (named in the message) */
    PILOTE_ARGUMENT = 7,      /* an argument out of range (channel, pin, rate...) */
    PILOTE_STATE = 8,         /* a recording runs already, or none runs */
    PILOTE_TIMEOUT = 9        /* nothing came within the time asked (a trigger that never came) */
} pilote_status;

typedef struct pilote_board pilote_board;

/* The message of the last error in this thread, in the locale's language
 * (French or English); "" after a success. */
PILOTE_API const char *pilote_message(void);
/* A fixed short name of a status ("PILOTE_BUSY"...). */
PILOTE_API const char *pilote_status_name(pilote_status status);

/* Opens the board on path, or with path NULL the one board connected (found
 * by USB vendor and product in sysfs, never by opening devices). Waits for
 * the board's boot only as long as its answers say it must. */
PILOTE_API pilote_status pilote_open(const char *path, pilote_board **board);
/* Stops any recording and closes; NULL is allowed. */
PILOTE_API void pilote_close(pilote_board *board);
/* The device path the handle has open. */
PILOTE_API const char *pilote_path(const pilote_board *board);

/* Channel operations. Analog channels 0..5 (A0..A5), counts 0..1023 and
 * volts counts * 5.0 / 1024; binary inputs 2, 4, 7, 8; PWM outputs 3, 5, 6, 9
 * (0..255); binary outputs 10..13. */
PILOTE_API pilote_status pilote_reading(pilote_board *board, int32_t channel, int32_t *counts);
PILOTE_API pilote_status pilote_volts(pilote_board *board, int32_t channel, double *volts);
PILOTE_API pilote_status pilote_input(pilote_board *board, int32_t pin, int32_t *level);
PILOTE_API pilote_status pilote_pwm(pilote_board *board, int32_t pin, int32_t value);
PILOTE_API pilote_status pilote_output(pilote_board *board, int32_t pin, int32_t level);

/* What the firmware says of its recordings. */
typedef struct {
    int32_t version;               /* 0: the firmware has none */
    int32_t burst_samples;         /* the burst's memory, in samples */
    int32_t continuous_min_cycles; /* shortest conversion period, continuous */
    int32_t burst_min_cycles;      /* shortest conversion period, burst */
    int32_t clock_hz;              /* the board's clock (16 MHz) */
} pilote_limits;

PILOTE_API pilote_status pilote_limits_of(pilote_board *board, pilote_limits *limits);

typedef enum {
    PILOTE_MODE_AUTO = 0,        /* continuous when the line can carry it, else burst */
    PILOTE_MODE_CONTINUOUS = 1,
    PILOTE_MODE_BURST = 2
} pilote_mode;

typedef enum {
    PILOTE_TRIGGER_NONE = 0,
    PILOTE_TRIGGER_RISING = 1,
    PILOTE_TRIGGER_FALLING = 2
} pilote_edge_kind;

typedef struct {
    int32_t channel_count;   /* 1..6 */
    int32_t channels[6];     /* 0..5, each once; recorded in rising order */
    double rate_hz;          /* scans per second asked */
    int64_t scans;           /* how many scans; 0: until stopped (continuous) */
    int32_t mode;            /* pilote_mode */
    int32_t trigger;         /* pilote_edge_kind */
    int32_t trigger_channel; /* 0..5, a recorded channel; or -1 */
    int32_t trigger_pin;     /* 2, 4, 7, 8 for a binary input's edge; or -1 */
    double trigger_volts;    /* the analog level */
    double pretrigger;       /* the share of scans kept before it, 0..1 */
    double trigger_timeout_s;/* no trigger by then: PILOTE_TIMEOUT, nothing kept */
} pilote_request;

/* Sets a request to one channel, 100 Hz, 100 scans, no trigger, auto mode. */
PILOTE_API void pilote_request_init(pilote_request *request);

typedef struct {
    int32_t mode;             /* the mode used: continuous or burst */
    int32_t channel_count;
    int32_t channels[6];      /* in the order each scan converts them */
    double conversion_s;      /* between two conversions (board's clock) */
    double scan_s;            /* between two scans: channel_count * conversion_s */
    int32_t adc_prescaler;    /* 128 (full accuracy) down to 16 */
} pilote_recording_info;

PILOTE_API pilote_status pilote_record_start(pilote_board *board, const pilote_request *request,
                                             pilote_recording_info *info);

typedef struct {
    int32_t running;          /* 0 once the recording has ended and all was read */
    int32_t triggered;        /* 1 once the trigger (if any) has come */
    int32_t cut;              /* 1 when the board went away (a cable knock) */
    int64_t scans;            /* scans handed out so far */
    int64_t lost;             /* samples lost on the line or dropped by the board */
    int64_t corrupted;        /* frames thrown away by their check */
} pilote_recording_status;

/* Hands out up to max_scans whole scans that have come, waiting at most
 * timeout_ms for the first (0: none). counts gets scans * channel_count
 * values, scan by scan; first_scan the number of the first one, 0 at the
 * trigger (negative before it) or at the start. A scan with a lost sample
 * is handed out with -1 in that sample. *got is 0 once the recording has
 * ended and everything was handed out. The reads keep the board's lease:
 * a recording that is not read for 2 s ends by itself, keeping what came. */
PILOTE_API pilote_status pilote_record_read(pilote_board *board, int16_t *counts, int64_t max_scans,
                                            int64_t *first_scan, int64_t *got, int32_t timeout_ms);
PILOTE_API pilote_status pilote_record_status(pilote_board *board, pilote_recording_status *status);
/* Stops at once; what came before stays to be read. */
PILOTE_API pilote_status pilote_record_stop(pilote_board *board);

/* The blocking form: start, read until the end or max_scans, stop. A caller
 * that must be interruptible (Python's Ctrl-C) uses the three above. */
PILOTE_API pilote_status pilote_record(pilote_board *board, const pilote_request *request,
                                       pilote_recording_info *info, int16_t *counts, int64_t max_scans,
                                       int64_t *first_scan, int64_t *got);

/* Light gates: edges on inputs 2, 4, 7, 8 timed by the board. */
typedef struct {
    int32_t pin;        /* 2, 4, 7 or 8 */
    int32_t rising;     /* 1 rising, 0 falling */
    double time_s;      /* from the start, board's clock */
} pilote_edge;

PILOTE_API pilote_status pilote_edges_start(pilote_board *board, const int32_t *pins, int32_t pin_count,
                                            int64_t count);
PILOTE_API pilote_status pilote_edges_read(pilote_board *board, pilote_edge *edges, int64_t max_edges,
                                           int64_t *got, int32_t timeout_ms);
/* pilote_record_stop and pilote_record_status serve the edges too. */

#ifdef __cplusplus
}
#endif

#endif
