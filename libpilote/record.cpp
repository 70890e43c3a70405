// Recordings: start, read with a time-out, stop, on the firmware's
// recording commands (firmware/recording.md) and recording/'s parser. No
// thread: the lease is renewed from within the calls that read.
#include "libpilote/errors.h"
#include "libpilote/handle.h"
#include "libpilote/limits.h"

#include "link/board.h"
#include "link/port.h"
#include "recording/commands.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using recording::recording_stream;

namespace {

// The firmware answers RV at once; one without recordings stays silent.
constexpr int32_t RECORDING_VERSION_MS = 500;
// RK this often; the board stops wire::LEASE_MS after the last R line.
constexpr int32_t KEEP_EVERY_MS = 1000;
// Allowed for each attempt: start_on_board may spend it twice with END_WAIT_MS in between, so a
// start can block for about 1000 + 500 + 1000 = 2500 ms before it gives up.
constexpr int32_t START_ANSWER_MS = 1000;
// After RX, how long the end frame (and what a burst holds before it) may
// take: 1024 samples at 11.7 kB/s, and the USB-serial chip's delay.
constexpr int32_t END_WAIT_MS = 500;
// A wait for bytes looks at the clock at least this often.
constexpr int32_t LOOK_MS = 50;
// Bytes come as the line carries them, one about every 85 us from a board
// without a USB-serial chip that batches them: a read that woke at each
// would spend its processor on the wake-ups. Once some have come, a few
// milliseconds' worth gather first.
constexpr int32_t GATHER_US = 2000;
// Bytes taken from the line at most in one look, so that a flood cannot
// hold the caller.
constexpr int32_t READ_CHUNK = 4096;
// Together with READ_CHUNK this caps one look at 16 * 4096 = 65536 bytes. What is left over waits
// in the port for the next look.
constexpr int32_t READS_A_LOOK = 16;

// Divides a trigger level in volts to get counts: 2.5 V gives 512. The divisor is 1024, not 1023,
// so 5.0 V gives 1024, one above the largest count, and the caller has to clamp it.
constexpr double VOLTS_PER_COUNT = 5.0 / 1024.0;
// Timer 1's 16 bits at its largest prescaler.
constexpr double CYCLES_MAX = 65536.0 * 1024.0;

// Only sends the stop: running stays set, so that stop_and_wait goes on reading until the end
// frame.
void stop_board(pilote_board& b)
{
    send_command(recording::stop_command(), b.port);
    // Counts RX as the last line sent. The next RK would be due after KEEP_EVERY_MS (1000 ms),
    // longer than the END_WAIT_MS (500 ms) of stop_and_wait, so take_input sends no keep command
    // to a board that is stopping.
    b.rec.kept_ms = clock_ms();
}

// Whatever has come goes into the stream, and the lease is renewed.
void take_input(pilote_board& b)
{
    // Callers check running first: the stream must exist, and once the recording has ended the
    // bytes on the line are no longer its frames.
    recording_state& r = b.rec;
    uint8_t buffer[READ_CHUNK];
    for (int i = 0; i < READS_A_LOOK; ++i) {
        const int32_t n = port_read(b.port, buffer, READ_CHUNK);
        if (n <= 0)
            break;
        r.stream->feed(buffer, size_t(n));
    }
    // Looked at after the reads, so that bytes which came before the loss are in the stream and
    // can still be handed out. The early return keeps the lease command off a port that is gone.
    if (port_lost(b.port)) {
        recording_cut(b);
        return;
    }
    // Before the lease, so that a recording which has just ended gets no RK.
    if (r.stream->ended())
        r.running = false;
    // This is the only place that renews the lease. A caller that lets the board's lease time pass
    // without a read or another call that comes here loses the recording.
    if (r.running && elapsed_ms(r.kept_ms) >= KEEP_EVERY_MS) {
        send_command(recording::keep_command(), b.port);
        r.kept_ms = clock_ms();
    }
}

// Stops the board and waits for its end frame, keeping what comes.
void stop_and_wait(pilote_board& b)
{
    recording_state& r = b.rec;
    // Makes a second stop harmless: pilote_record_stop after the end sends nothing and succeeds.
    if (!r.running)
        return;
    stop_board(b);
    const int32_t t0 = clock_ms();
    // take_input clears running on the end frame or on a lost port, so the full END_WAIT_MS is
    // spent only when neither shows up.
    while (r.running && elapsed_ms(t0) < END_WAIT_MS) {
        port_wait_input(b.port, LOOK_MS);
        take_input(b);
    }
    // Without an end frame the recording counts as over all the same, otherwise reads would go on
    // waiting and a new start would be refused.
    r.running = false;
}

// The stream counts samples, the callers count scans. With 3 channels, a trigger at sample 10
// falls in scan 3 (samples 9 to 11). Valid only once triggered() holds, as the stream's trigger is
// negative until then.
int64_t scan_of_trigger(const recording_state& r)
{
    return r.stream->trigger() / r.channels;
}

// For a burst this turns true only with the end frame, for a continuous recording as soon as the
// stream knows of the trigger.
bool triggered(const recording_state& r) { return r.trigger && r.stream->trigger() >= 0; }

// The first scan (from the start) that the caller is to get, once known;
// -1 while the trigger has not come.
int64_t window_start(const recording_state& r)
{
    if (!r.trigger)
        return 0;
    if (!triggered(r))
        return -1;
    // With 25 scans asked before it, a trigger in scan 40 opens the window at scan 15. One in scan
    // 10 opens it at 0: fewer scans come before the trigger, and the window's length is made up
    // after it.
    return std::max<int64_t>(0, scan_of_trigger(r) - r.pre);
}

// The trigger did not come in time: nothing is kept. A burst tells of its
// trigger only in its end frame, which comes once the scans after it are
// taken: those are allowed for too.
bool trigger_overdue(const recording_state& r)
{
    // A time-out of 0 means no limit. A trigger that has come, even late, is not overdue.
    if (!r.trigger || triggered(r) || r.trigger_timeout_s <= 0)
        return false;
    // Example: a time-out of 2 s and a burst of 500 scans of 1 ms give 2 + 0.5 + 0.5 = 3 s. A
    // continuous recording with the same time-out gets 2 s.
    double limit_s = r.trigger_timeout_s;
    if (r.board_trigger)
        limit_s += double(r.scans) * r.info.scan_s + END_WAIT_MS / 1000.0;
    // The cap, about 23 days, keeps the conversion to int32_t in range for very long time-outs.
    return elapsed_ms(r.started_ms) > int32_t(std::min(limit_s * 1000.0, 2.0e9));
}

// Hands out up to max whole scans in the window; gives how many.
int64_t hand_out_scans(pilote_board& b, int16_t* counts, int64_t max, int64_t* first_scan)
{
    // All arithmetic below is in scans. The stream counts in samples, so its figures are divided
    // by k on the way in and multiplied by k for each drop, which keeps the stream's front on a
    // scan boundary.
    recording_state& r = b.rec;
    recording_stream& s = *r.stream;
    const int64_t k = r.channels;
    // A burst is numbered from its trigger, which its end frame gives.
    if (r.board_trigger && !s.ended())
        return 0;
    // The board has already cut a triggered burst to its window, so everything in the stream is
    // wanted. For the other recordings the window is found here.
    const int64_t start = r.board_trigger ? 0 : window_start(r);
    // Rounded down: a scan whose last samples are still on the line stays in the stream for the
    // next call.
    int64_t pending = int64_t(s.samples().size()) / k;
    int64_t first = s.first_sample() / k;
    if (start < 0) {
        // Before the trigger only the pre-trigger share is kept.
        if (!r.board_trigger && pending > r.pre)
            s.drop_samples(size_t((pending - r.pre) * k));
        return 0;
    }
    // The window opened later than the oldest scan held. With first 12, start 15 and 20 pending, 3
    // are dropped, leaving first 15 and 17 pending. If fewer are held than must go, all of them
    // are dropped and the rest of the gap is closed by later calls.
    if (first < start) {
        const int64_t drop = std::min(pending, start - first);
        s.drop_samples(size_t(drop * k));
        first += drop;
        pending -= drop;
    }
    // The board was told to record without end, so the window's end is applied here. With start 15
    // and 100 scans asked, end is 115: if first is 110 and 20 are pending, only 5 may go out. A
    // count of 0 has no end.
    if (r.scans > 0 && r.host_stops) {
        const int64_t end = start + r.scans;
        pending = std::max<int64_t>(0, std::min(pending, end - first));
    }
    const int64_t n = std::min(pending, max);
    // Covers max 0 as well, where counts may be null: nothing below touches it then.
    if (n <= 0)
        return 0;
    // Copy before the drop, which takes these samples off the stream's front.
    std::copy(s.samples().begin(), s.samples().begin() + long(n * k), counts);
    s.drop_samples(size_t(n * k));
    // Scan numbers from the trigger's, when there is one.
    const int64_t zero = r.trigger && s.trigger() >= 0 ? s.trigger() / k : 0;
    // Negative before the trigger: scan 15 with the trigger in scan 40 is reported as -25. When
    // nothing is handed out, this function leaves *first_scan as it was.
    if (first_scan != nullptr)
        *first_scan = first - zero;
    r.handed += n;
    // The last scan asked has gone out and the board would record on, so it is stopped from within
    // the read. This can lengthen that read by up to about END_WAIT_MS. Scans that come during the
    // stop stay in the stream, and more_to_come leaves them out.
    if (r.host_stops && r.scans > 0 && r.handed >= r.scans && r.running)
        stop_and_wait(b);
    return n;
}

// Gives each edge its time since the start. The wrap count and the last tick live in the
// recording's state, so times go on rising from one call to the next. Edges must pass through here
// once and in order.
int64_t hand_out_edges(pilote_board& b, pilote_edge* edges, int64_t max)
{
    recording_state& r = b.rec;
    recording_stream& s = *r.stream;
    const int64_t n = std::min<int64_t>(int64_t(s.edges().size()), max);
    for (int64_t i = 0; i < n; ++i) {
        const recording::edge_item& e = s.edges()[size_t(i)];
        // A count below the previous one means the 32-bit counter went round: after 4294967290, a
        // count of 10 becomes 1 * 4294967296 + 10 = 4294967306 ticks. Equal counts, two inputs
        // changing in the same tick, are no wrap.
        if (e.ticks < r.last_ticks)
            ++r.edge_wraps;
        r.last_ticks = e.ticks;
        const double ticks = double(r.edge_wraps) * 4294967296.0 + double(e.ticks);
        edges[i] = {int32_t(e.pin), e.rising ? 1 : 0, ticks * wire::EDGE_TICK_CYCLES / wire::CLOCK_HZ};
    }
    // Only after the loop: e refers into the stream's own list, and the indexes count from its
    // front.
    s.drop_edges(size_t(n));
    r.handed += n;
    if (r.host_stops && r.scans > 0 && r.handed >= r.scans && r.running)
        stop_and_wait(b);
    return n;
}

// Whether a read may still hand something out.
bool more_to_come(const recording_state& r)
{
    // True even when nothing waits at the moment: the caller is to go on reading, which also
    // renews the lease.
    if (r.running)
        return true;
    if (r.kind == recording_kind::edges)
        return !r.stream->edges().empty();
    // What came between the last scan asked and the board's stop may still be in the stream, but
    // lies outside the window.
    if (r.host_stops && r.scans > 0 && r.handed >= r.scans)
        return false;
    // Stopped before the trigger: the pre-trigger scans held have no window to belong to and are
    // not handed out.
    if (r.trigger && !r.board_trigger && !triggered(r))
        return false;
    // Fewer samples than one scan, left by a stop or a cut in mid-scan, can never be handed out.
    // Counting them would keep a caller that loops on running from ending.
    return int64_t(r.stream->samples().size()) >= r.channels;
}

// Shared by the calls that need a recording. A start that failed sets kind back to none and so
// lands here too.
pilote_status no_recording_runs()
{
    return fail(PILOTE_STATE, "no recording has been started", "aucun enregistrement n'a été lancé");
}

// Puts the board's refusal code into words. The messages quote b.limits, so recording_limits must
// have succeeded first, as it has in both start functions.
pilote_status board_refused(const pilote_board& b, uint32_t refusal)
{
    switch (refusal) {
    case wire::REFUSED_RATE:
        return fail(PILOTE_LIMITS, "the board refused the rate: its shortest conversion period is %d clock cycles "
                                   "continuous, %d in a burst",
                    "la carte a refusé la cadence : sa plus courte période de conversion est de %d cycles "
                    "d'horloge en continu, %d en rafale",
                    int(b.limits.continuous_min_cycles), int(b.limits.burst_min_cycles));
    case wire::REFUSED_COUNT:
        return fail(PILOTE_LIMITS, "the board refused the count: a burst holds %d samples",
                    "la carte a refusé le nombre : une rafale tient %d échantillons", int(b.limits.burst_samples));
    case wire::REFUSED_BUSY:
        return fail(PILOTE_STATE, "the board on %s records already", "la carte de %s enregistre déjà",
                    b.path.c_str());
    default:
        return fail(PILOTE_ARGUMENT, "the board refused the command (R-%u)", "la carte a refusé la commande (R-%u)",
                    unsigned(refusal));
    }
}

// Sends the lines and reads the board's answer: R+ starts the recording.
pilote_status start_on_board(pilote_board& b, const std::string& trigger, const std::string& command,
                             recording::start_answer& answer)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Leftover bytes would be read as the answer. On the second attempt this also throws away
        // the frames of the recording just stopped.
        drain_input(b.port);
        // The trigger goes first, as the start command sets the recording going. Both lines are
        // sent again on the second attempt.
        if (!trigger.empty())
            send_command(trigger, b.port);
        if (!send_command(command, b.port))
            break;
        const std::string line = read_line(b.port, START_ANSWER_MS);
        // Silence or an unreadable line ends the attempts. Only a busy board is asked twice.
        if (!recording::parse_start(line, answer))
            break;
        if (answer.accepted)
            return PILOTE_OK;
        // A recording that no handle knows of (a program that died, a start
        // whose answer was lost) is stopped, and the start tried once more.
        if (answer.refusal != wire::REFUSED_BUSY || attempt > 0)
            return board_refused(b, answer.refusal);
        send_command(recording::stop_command(), b.port);
        // Gives the stopped recording time to send its end frame, so that the drain at the top of
        // the loop catches it.
        sleep_ms(END_WAIT_MS);
    }
    return fail(PILOTE_NO_ANSWER, "the board on %s did not answer the recording's start",
                "la carte de %s n'a pas répondu au lancement de l'enregistrement", b.path.c_str());
}

void begin(recording_state& r, recording_kind kind)
{
    // Replaces the whole state: scans of an earlier recording not yet read are lost here, even if
    // the board then refuses the start. Callers therefore finish their own checks first.
    r = recording_state{};
    r.kind = kind;
    r.stream.reset(new recording_stream(kind == recording_kind::edges ? recording::items::edges
                                                                       : recording::items::samples));
    r.started_ms = clock_ms();
    r.kept_ms = r.started_ms;
}

// Checks what can be judged without the board; rates and burst sizes wait for its limits. Fills
// mask with one bit per channel: channels 0, 2 and 5 give 1 + 4 + 32 = 37.
pilote_status check_request(const pilote_request* q, uint32_t& mask)
{
    if (q->channel_count < 1 || q->channel_count > pin_map::ANALOG_INPUTS)
        return fail(PILOTE_ARGUMENT, "%d channels: a recording takes 1 to 6", "%d voies : un enregistrement en prend 1 à 6",
                    int(q->channel_count));
    mask = 0;
    for (int32_t i = 0; i < q->channel_count; ++i) {
        const int32_t c = q->channels[i];
        if (c < 0 || c >= pin_map::ANALOG_INPUTS)
            return fail(PILOTE_ARGUMENT, "analog channel %d: the channels are 0 to 5 (A0 to A5)",
                        "voie analogique %d : les voies vont de 0 à 5 (A0 à A5)", int(c));
        // The mask would merge the two into one, and the scan would then hold fewer samples than
        // channel_count says. Every split into scans relies on the two being equal.
        if (mask & (1u << c))
            return fail(PILOTE_ARGUMENT, "channel A%d is given twice", "la voie A%d est donnée deux fois", int(c));
        mask |= 1u << c;
    }
    // Written as a negation so that NaN, which fails every comparison, is refused too. The level,
    // share and time-out below use the same form.
    if (!(q->rate_hz > 0) || !std::isfinite(q->rate_hz))
        return fail(PILOTE_ARGUMENT, "rate %g: scans a second, above 0", "cadence %g : balayages par seconde, au-dessus de 0",
                    q->rate_hz);
    if (q->scans < 0)
        return fail(PILOTE_ARGUMENT, "%lld scans: 0 (until stopped) or more", "%lld balayages : 0 (jusqu'à l'arrêt) ou plus",
                    (long long)q->scans);
    if (q->mode < PILOTE_MODE_AUTO || q->mode > PILOTE_MODE_BURST)
        return fail(PILOTE_ARGUMENT, "mode %d: auto (0), continuous (1) or burst (2)",
                    "mode %d : auto (0), continu (1) ou rafale (2)", int(q->mode));
    if (q->trigger < PILOTE_TRIGGER_NONE || q->trigger > PILOTE_TRIGGER_FALLING)
        return fail(PILOTE_ARGUMENT, "trigger %d: none (0), rising (1) or falling (2)",
                    "déclenchement %d : aucun (0), montant (1) ou descendant (2)", int(q->trigger));
    // Without a trigger its other fields are not looked at, so they may hold anything.
    if (q->trigger == PILOTE_TRIGGER_NONE)
        return PILOTE_OK;
    const bool on_channel = q->trigger_channel >= 0;
    const bool on_pin = q->trigger_pin >= 0;
    // Equal means both were given or neither was. A negative number stands for not given.
    if (on_channel == on_pin)
        return fail(PILOTE_ARGUMENT, "a trigger is on one recorded channel or on one input, not %s",
                    "un déclenchement porte sur une voie enregistrée ou sur une entrée, pas %s",
                    on_channel ? "both" : "neither");
    // The range comes before the shift: shifting by a channel number of 32 or more is undefined.
    if (on_channel && (q->trigger_channel >= pin_map::ANALOG_INPUTS || !(mask & (1u << q->trigger_channel))))
        return fail(PILOTE_ARGUMENT, "trigger channel %d: it must be one of the recorded channels",
                    "voie de déclenchement %d : elle doit être une des voies enregistrées", int(q->trigger_channel));
    if (on_pin && pin_map::input_channel(q->trigger_pin) < 0)
        return fail(PILOTE_ARGUMENT, "trigger input %d: the inputs are 2, 4, 7 and 8",
                    "entrée de déclenchement %d : les entrées sont 2, 4, 7 et 8", int(q->trigger_pin));
    if (on_channel && !(q->trigger_volts >= 0.0 && q->trigger_volts <= 5.0))
        return fail(PILOTE_ARGUMENT, "trigger level %g V: from 0 to 5 V", "niveau de déclenchement %g V : de 0 à 5 V",
                    q->trigger_volts);
    if (!(q->pretrigger >= 0.0 && q->pretrigger <= 1.0))
        return fail(PILOTE_ARGUMENT, "pre-trigger share %g: from 0 to 1", "part avant le déclenchement %g : de 0 à 1",
                    q->pretrigger);
    if (!(q->trigger_timeout_s >= 0.0) || !std::isfinite(q->trigger_timeout_s))
        return fail(PILOTE_ARGUMENT, "trigger time-out %g s: 0 (none) or more",
                    "délai de déclenchement %g s : 0 (aucun) ou plus", q->trigger_timeout_s);
    return PILOTE_OK;
}

}  // namespace

// The flag alone may be out of date, as nothing reads the port between calls. Taking the input
// first lets an end frame or a lost port clear it.
bool still_recording(pilote_board& board)
{
    if (board.rec.running)
        take_input(board);
    return board.rec.running;
}

// Leaves the stream alone: scans that came before the cut can still be read. A recording that had
// already ended is not marked as cut.
void recording_cut(pilote_board& board)
{
    if (!board.rec.running)
        return;
    board.rec.running = false;
    board.rec.cut = true;
}

pilote_status recording_limits(pilote_board& b)
{
    if (b.limits_known)
        return PILOTE_OK;
    // The question drains the line, which would throw away the recording's frames, and its answer
    // would come in among them.
    if (b.rec.running)
        return fail(PILOTE_STATE, "a recording runs on %s", "un enregistrement tourne sur %s", b.path.c_str());
    drain_input(b.port);
    send_command(recording::version_command(), b.port);
    recording::version_answer v;
    if (!recording::parse_version(read_line(b.port, RECORDING_VERSION_MS), v))
        return fail(PILOTE_NO_RECORDING,
                    "the firmware on %s does not record: pilote-diag --flash writes the one that does",
                    "le programme de la carte de %s n'enregistre pas : pilote-diag --flash écrit celui qui "
                    "enregistre",
                    b.path.c_str());
    b.limits = {int32_t(v.version), int32_t(v.burst_samples), int32_t(v.continuous_min_cycles),
                int32_t(v.burst_min_cycles), int32_t(wire::CLOCK_HZ)};
    // Set only on success: a board that did not answer is asked again next time, at the cost of
    // another RECORDING_VERSION_MS.
    b.limits_known = true;
    return PILOTE_OK;
}

extern "C" pilote_status pilote_limits_of(pilote_board* board, pilote_limits* limits)
{
    if (board == nullptr || limits == nullptr)
        return fail(PILOTE_ARGUMENT, "pilote_limits_of needs a board and a place for its limits",
                    "pilote_limits_of demande une carte et où mettre ses limites");
    // PILOTE_OK is 0, so the branch is taken on an error only, with its message already set. The
    // start functions use the same form.
    if (const pilote_status s = recording_limits(*board))
        return s;
    *limits = board->limits;
    return succeed();
}

extern "C" void pilote_request_init(pilote_request* request)
{
    if (request == nullptr)
        return;
    *request = pilote_request{};
    // The zeroed channels array already names A0, so the count alone makes the request valid.
    request->channel_count = 1;
    request->rate_hz = 100.0;
    request->scans = 100;
    request->mode = PILOTE_MODE_AUTO;
    request->trigger = PILOTE_TRIGGER_NONE;
    // Zero would not do for these two: 0 or more counts as given, and a caller who then sets only
    // trigger and trigger_pin would be told that both were chosen.
    request->trigger_channel = -1;
    request->trigger_pin = -1;
}

// Goes from the cheap checks to the board: request, limits, mode, and only then the state and the
// commands. An error up to there leaves an earlier recording's unread scans in place.
extern "C" pilote_status pilote_record_start(pilote_board* board, const pilote_request* request,
                                             pilote_recording_info* info)
{
    if (board == nullptr || request == nullptr)
        return fail(PILOTE_ARGUMENT, "pilote_record_start needs a board and a request",
                    "pilote_record_start demande une carte et une requête");
    pilote_board& b = *board;
    if (b.rec.running)
        return fail(PILOTE_STATE, "a recording runs already on %s", "un enregistrement tourne déjà sur %s",
                    b.path.c_str());
    uint32_t mask = 0;
    if (const pilote_status s = check_request(request, mask))
        return s;
    if (const pilote_status s = recording_limits(b))
        return s;
    const int32_t k = request->channel_count;
    // Clock cycles between two conversions; a scan takes k of them. 1000 scans/s on 3 channels at
    // 16 MHz gives 16000000 / 3000 = 5333.3, rounded to 5333, so the rate obtained can differ
    // slightly from the one asked. It stays a double until the range is checked, as a very low
    // rate would overflow an integer.
    const double cycles_asked = std::round(double(wire::CLOCK_HZ) / (request->rate_hz * k));
    const double fastest = double(wire::CLOCK_HZ) / (double(b.limits.burst_min_cycles) * k);
    const double fastest_continuous = double(wire::CLOCK_HZ) / (double(b.limits.continuous_min_cycles) * k);
    // For one channel at 16 MHz the slowest is 16000000 / 67108864, about 0.24 scans/s.
    if (cycles_asked > CYCLES_MAX)
        return fail(PILOTE_LIMITS, "rate %g scans/s: the slowest with %d channels is %g",
                    "cadence %g balayages/s : la plus lente avec %d voies est %g", request->rate_hz, int(k),
                    double(wire::CLOCK_HZ) / (CYCLES_MAX * k));
    int32_t mode = request->mode;
    // A period exactly at the continuous limit is still continuous. Auto looks at the rate only: a
    // burst chosen here can still be refused below for its count.
    if (mode == PILOTE_MODE_AUTO)
        mode = cycles_asked >= b.limits.continuous_min_cycles ? PILOTE_MODE_CONTINUOUS : PILOTE_MODE_BURST;
    if (mode == PILOTE_MODE_CONTINUOUS && cycles_asked < b.limits.continuous_min_cycles)
        return fail(PILOTE_LIMITS,
                    "rate %g scans/s: a continuous recording of %d channels takes at most %.0f scans/s; "
                    "a burst up to %.0f",
                    "cadence %g balayages/s : un enregistrement continu de %d voies prend au plus %.0f "
                    "balayages/s ; une rafale jusqu'à %.0f",
                    request->rate_hz, int(k), fastest_continuous, fastest);
    if (mode == PILOTE_MODE_BURST) {
        if (cycles_asked < b.limits.burst_min_cycles)
            return fail(PILOTE_LIMITS, "rate %g scans/s: a burst of %d channels takes at most %.0f scans/s",
                        "cadence %g balayages/s : une rafale de %d voies prend au plus %.0f balayages/s",
                        request->rate_hz, int(k), fastest);
        // A burst has to fit in the board's memory, so it cannot run until stopped. The count is
        // in samples: 300 scans of 3 channels need room for 900.
        if (request->scans == 0 || request->scans * k > b.limits.burst_samples)
            return fail(PILOTE_LIMITS, "%lld scans of %d channels: a burst holds 1 to %d samples",
                        "%lld balayages de %d voies : une rafale tient de 1 à %d échantillons",
                        (long long)request->scans, int(k), int(b.limits.burst_samples));
    }

    recording_state& r = b.rec;
    begin(r, recording_kind::samples);
    r.channels = k;
    r.scans = request->scans;
    r.trigger = request->trigger != PILOTE_TRIGGER_NONE;
    r.board_trigger = r.trigger && mode == PILOTE_MODE_BURST;
    // A quarter of 100 scans gives 25. With scans 0 the share has nothing to apply to, and pre is
    // 0.
    r.pre = r.trigger ? std::llround(request->pretrigger * double(request->scans)) : 0;
    r.trigger_timeout_s = request->trigger_timeout_s;

    std::string trigger;
    if (r.trigger) {
        const bool rising = request->trigger == PILOTE_TRIGGER_RISING;
        // A level of 5 V comes to 1024 counts and is brought down to 1023. An input's edge has no
        // level and sends 0.
        trigger = request->trigger_channel >= 0
                      ? recording::trigger_command('A', uint32_t(request->trigger_channel), rising,
                                                   uint32_t(std::min(1023L, std::lround(request->trigger_volts /
                                                                                        VOLTS_PER_COUNT))),
                                                   uint32_t(r.pre))
                      : recording::trigger_command('P', uint32_t(request->trigger_pin), rising, 0, uint32_t(r.pre));
    }
    // In range by now: at most CYCLES_MAX, and no shorter than the chosen mode allows.
    const uint32_t cycles = uint32_t(cycles_asked);
    std::string command;
    if (mode == PILOTE_MODE_BURST) {
        command = recording::burst_command(mask, cycles, uint32_t(r.scans));
    } else {
        // A host-side trigger counts its scans from the trigger, and a count
        // beyond the line's 20 characters is counted here too: the board
        // then records until RX.
        if (!r.trigger && r.scans <= int64_t(UINT32_MAX))
            command = recording::continuous_command(mask, cycles, uint32_t(r.scans));
        // Empty in three cases: a trigger, a count above 32 bits, or a line too long. With scans
        // 0, host_stops stays false and the recording runs until the caller stops it.
        if (command.empty()) {
            command = recording::continuous_command(mask, cycles, 0);
            r.host_stops = r.scans > 0;
        }
    }
    recording::start_answer answer;
    // On failure kind goes back to none, so that reads and the status report no recording instead
    // of an empty one.
    if (const pilote_status s = start_on_board(b, trigger, command, answer)) {
        r.kind = recording_kind::none;
        return s;
    }
    r.running = true;
    // Taken again after the answer: the first attempt and its wait must not eat into the trigger's
    // time-out.
    r.started_ms = clock_ms();
    r.kept_ms = r.started_ms;
    r.info.mode = mode;
    r.info.channel_count = k;
    // Walks the mask from A0 up, so the list is in the order of the samples within a scan,
    // whatever order the request had. A request for 5, 0, 2 is reported as 0, 2, 5.
    for (int32_t c = 0, i = 0; c < pin_map::ANALOG_INPUTS; ++c)
        if (mask & (1u << c))
            r.info.channels[i++] = c;
    // From the period the board answered with, not the one asked. 1600 cycles at 16 MHz are 0.0001
    // s, and a scan of 3 channels 0.0003 s.
    r.info.conversion_s = double(answer.cycles) / wire::CLOCK_HZ;
    r.info.scan_s = r.info.conversion_s * k;
    r.info.adc_prescaler = int32_t(answer.adc_prescaler);
    // The bytes after the answer line are already the first frames.
    take_input(b);
    if (info != nullptr)
        *info = r.info;
    return succeed();
}

extern "C" pilote_status pilote_record_read(pilote_board* board, int16_t* counts, int64_t max_scans,
                                            int64_t* first_scan, int64_t* got, int32_t timeout_ms)
{
    if (board == nullptr || got == nullptr || (counts == nullptr && max_scans > 0) || max_scans < 0)
        return fail(PILOTE_ARGUMENT, "pilote_record_read needs a board, room for the scans and a place for their count",
                    "pilote_record_read demande une carte, de la place pour les balayages et où mettre leur nombre");
    *got = 0;
    recording_state& r = board->rec;
    if (r.kind != recording_kind::samples)
        return no_recording_runs();
    // Each pass takes the input, checks the trigger's delay, then hands out. In this order a
    // trigger that has just arrived is seen before it can be called overdue.
    const int32_t t0 = clock_ms();
    for (;;) {
        if (r.running)
            take_input(*board);
        if (r.running && trigger_overdue(r)) {
            // The stream is replaced after the wait, so that whatever came during the stop goes
            // too. An empty one must remain, as pilote_record_status reads it. timed_out stays
            // set, and later reads give the same error until a new start.
            stop_and_wait(*board);
            r.stream.reset(new recording_stream);
            r.timed_out = true;
        }
        if (r.timed_out)
            return fail(PILOTE_TIMEOUT, "the trigger did not come within %g s: nothing was recorded",
                        "le déclenchement n'est pas venu en %g s : rien n'a été enregistré", r.trigger_timeout_s);
        *got = hand_out_scans(*board, counts, max_scans, first_scan);
        // Checked after handing out, so a time-out of 0 still does one full look. An ended
        // recording returns at once, with 0 when nothing is left.
        if (*got > 0 || !r.running || elapsed_ms(t0) >= timeout_ms)
            return succeed();
        // Never waits longer than LOOK_MS at a time, so that the lease and the trigger's delay are
        // looked at even when the line is silent.
        const int32_t left = timeout_ms - elapsed_ms(t0);
        if (port_wait_input(board->port, std::min(left, LOOK_MS)))
            sleep_us(GATHER_US);
    }
}

extern "C" pilote_status pilote_record_status(pilote_board* board, pilote_recording_status* status)
{
    if (board == nullptr || status == nullptr)
        return fail(PILOTE_ARGUMENT, "pilote_record_status needs a board and a place for the status",
                    "pilote_record_status demande une carte et où mettre l'état");
    // Does not touch the port: the figures are those of the last call that took input, and a
    // program that only asks for the status does not renew the lease.
    const recording_state& r = board->rec;
    if (r.kind == recording_kind::none)
        return no_recording_runs();
    status->running = more_to_come(r) ? 1 : 0;
    status->triggered = triggered(r) ? 1 : 0;
    status->cut = r.cut ? 1 : 0;
    status->scans = r.handed;
    status->lost = r.stream->lost();
    status->corrupted = int64_t(r.stream->damaged());
    return succeed();
}

extern "C" pilote_status pilote_record_stop(pilote_board* board)
{
    if (board == nullptr)
        return fail(PILOTE_ARGUMENT, "no board: open one first", "pas de carte : ouvrez-en une d'abord");
    if (board->rec.kind == recording_kind::none)
        return no_recording_runs();
    // The scans gathered while waiting for the end frame stay in the stream for later reads.
    stop_and_wait(*board);
    return succeed();
}

extern "C" pilote_status pilote_record(pilote_board* board, const pilote_request* request,
                                       pilote_recording_info* info, int16_t* counts, int64_t max_scans,
                                       int64_t* first_scan, int64_t* got)
{
    if (got == nullptr || counts == nullptr || max_scans <= 0)
        return fail(PILOTE_ARGUMENT, "pilote_record needs room for the scans and a place for their count",
                    "pilote_record demande de la place pour les balayages et où mettre leur nombre");
    *got = 0;
    // Also checks board and request for null, which is why request is read only below.
    if (const pilote_status s = pilote_record_start(board, request, info))
        return s;
    const int64_t k = request->channel_count;
    for (;;) {
        // Read into locals, because each read resets its own count and gives the number of its own
        // first scan, while the caller wants the total and the first of all.
        int64_t n = 0;
        int64_t first = 0;
        const pilote_status s = pilote_record_read(board, counts + *got * k, max_scans - *got, &first, &n, LOOK_MS);
        if (s != PILOTE_OK)
            return s;
        if (n > 0 && *got == 0 && first_scan != nullptr)
            *first_scan = first;
        *got += n;
        pilote_recording_status status{};
        pilote_record_status(board, &status);
        // A full buffer ends the recording even if more scans were asked.
        if (*got >= max_scans || !status.running)
            break;
    }
    // Does nothing if the recording has ended by itself.
    pilote_record_stop(board);
    return succeed();
}

extern "C" pilote_status pilote_edges_start(pilote_board* board, const int32_t* pins, int32_t pin_count,
                                            int64_t count)
{
    if (board == nullptr || pins == nullptr)
        return fail(PILOTE_ARGUMENT, "pilote_edges_start needs a board and its inputs",
                    "pilote_edges_start demande une carte et ses entrées");
    pilote_board& b = *board;
    if (b.rec.running)
        return fail(PILOTE_STATE, "a recording runs already on %s", "un enregistrement tourne déjà sur %s",
                    b.path.c_str());
    if (pin_count < 1 || pin_count > pin_map::CHANNEL_COUNT)
        return fail(PILOTE_ARGUMENT, "%d inputs: edges are timed on 1 to 4 (2, 4, 7, 8)",
                    "%d entrées : les fronts sont datés sur 1 à 4 (2, 4, 7, 8)", int(pin_count));
    // Bits are by input channel, as pin_map numbers them, not by pin number.
    uint32_t mask = 0;
    for (int32_t i = 0; i < pin_count; ++i) {
        const int channel = pin_map::input_channel(pins[i]);
        if (channel < 0)
            return fail(PILOTE_ARGUMENT, "input %d: edges are timed on inputs 2, 4, 7 and 8",
                        "entrée %d : les fronts sont datés sur les entrées 2, 4, 7 et 8", int(pins[i]));
        const uint32_t bit = 1u << channel;
        if (mask & bit)
            return fail(PILOTE_ARGUMENT, "input %d is given twice", "l'entrée %d est donnée deux fois", int(pins[i]));
        mask |= bit;
    }
    // The command carries the count in 32 bits, and the board stops by itself at it. Unlike a long
    // continuous recording, none is counted on the host.
    if (count < 0 || count > int64_t(UINT32_MAX))
        return fail(PILOTE_ARGUMENT, "%lld edges: 0 (until stopped) to %u", "%lld fronts : 0 (jusqu'à l'arrêt) à %u",
                    (long long)count, unsigned(UINT32_MAX));
    if (const pilote_status s = recording_limits(b))
        return s;
    recording_state& r = b.rec;
    // No trigger and one sample to a scan, the defaults that begin leaves. Here scans and handed
    // count edges.
    begin(r, recording_kind::edges);
    r.scans = count;
    recording::start_answer answer;
    if (const pilote_status s = start_on_board(b, std::string(), recording::edges_command(mask, uint32_t(count)),
                                               answer)) {
        r.kind = recording_kind::none;
        return s;
    }
    r.running = true;
    r.started_ms = clock_ms();
    r.kept_ms = r.started_ms;
    take_input(b);
    return succeed();
}

extern "C" pilote_status pilote_edges_read(pilote_board* board, pilote_edge* edges, int64_t max_edges,
                                           int64_t* got, int32_t timeout_ms)
{
    if (board == nullptr || got == nullptr || (edges == nullptr && max_edges > 0) || max_edges < 0)
        return fail(PILOTE_ARGUMENT, "pilote_edges_read needs a board, room for the edges and a place for their count",
                    "pilote_edges_read demande une carte, de la place pour les fronts et où mettre leur nombre");
    *got = 0;
    recording_state& r = board->rec;
    if (r.kind != recording_kind::edges)
        return fail(PILOTE_STATE, "no edge timing has been started", "aucune datation de fronts n'a été lancée");
    const int32_t t0 = clock_ms();
    for (;;) {
        if (r.running)
            take_input(*board);
        *got = hand_out_edges(*board, edges, max_edges);
        if (*got > 0 || !r.running || elapsed_ms(t0) >= timeout_ms)
            return succeed();
        // Waits like pilote_record_read: short steps to keep the lease, then a pause to let
        // several edges gather.
        if (port_wait_input(board->port, std::min(timeout_ms - elapsed_ms(t0), LOOK_MS)))
            sleep_us(GATHER_US);
    }
}
