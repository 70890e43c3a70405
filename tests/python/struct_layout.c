/* The layout of pilote.h's structures as this architecture's compiler lays
 * them out: each structure's size, and each field's offset and size, one a
 * line, for test_layout.py to hold the package's ctypes structures to. */
#include "libpilote/pilote.h"

#include <stddef.h>
#include <stdio.h>

/* The # operator takes the type's name as written, so the printed name is the one used in this
   source. */
#define SIZE(type) printf("%s %zu\n", #type, sizeof(type))
/* sizeof does not evaluate its operand, so the null pointer only names the field and is not read.
   For an array field the size is that of the whole array. The offset is printed before the size,
   both in bytes. */
#define FIELD(type, field) printf("%s.%s %zu %zu\n", #type, #field, offsetof(type, field), sizeof(((type *)0)->field))

int main(void)
{
    /* The list is kept by hand: a field renamed in the header stops the compile, but one added
       there prints nothing until it is named here. A structure's own size also shows padding after
       its last field. */
    SIZE(pilote_limits);
    FIELD(pilote_limits, version);
    FIELD(pilote_limits, burst_samples);
    FIELD(pilote_limits, continuous_min_cycles);
    FIELD(pilote_limits, burst_min_cycles);
    FIELD(pilote_limits, clock_hz);
    SIZE(pilote_request);
    FIELD(pilote_request, channel_count);
    FIELD(pilote_request, channels);
    FIELD(pilote_request, rate_hz);
    FIELD(pilote_request, scans);
    FIELD(pilote_request, mode);
    FIELD(pilote_request, trigger);
    FIELD(pilote_request, trigger_channel);
    FIELD(pilote_request, trigger_pin);
    FIELD(pilote_request, trigger_volts);
    FIELD(pilote_request, pretrigger);
    FIELD(pilote_request, trigger_timeout_s);
    SIZE(pilote_recording_info);
    FIELD(pilote_recording_info, mode);
    FIELD(pilote_recording_info, channel_count);
    FIELD(pilote_recording_info, channels);
    FIELD(pilote_recording_info, conversion_s);
    FIELD(pilote_recording_info, scan_s);
    FIELD(pilote_recording_info, adc_prescaler);
    SIZE(pilote_recording_status);
    FIELD(pilote_recording_status, running);
    FIELD(pilote_recording_status, triggered);
    FIELD(pilote_recording_status, cut);
    FIELD(pilote_recording_status, scans);
    FIELD(pilote_recording_status, lost);
    FIELD(pilote_recording_status, corrupted);
    SIZE(pilote_edge);
    FIELD(pilote_edge, pin);
    FIELD(pilote_edge, rising);
    FIELD(pilote_edge, time_s);
    return 0;
}
