// Opening a board, closing it, and the channel operations: one exchange of
// link/ each, on the handle's own port.
#include "libpilote/errors.h"
#include "libpilote/find.h"
#include "libpilote/handle.h"

#include "link/board.h"
#include "link/port.h"
#include "link/reconnect.h"
#include "recording/commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Port numbers of the serial layer for the boards, one each; 0 is left to
// a measurement library's board, should a program load both.
constexpr int32_t FIRST_PORT = 1;
// Slots 1 to 255 can be taken, so at most 255 boards are open at once.
constexpr int32_t PORT_COUNT = 256;
// The open handles, indexed by port number; a null slot is a free port. pilote_open fills a slot
// only once the board has answered, and pilote_close empties it.
pilote_board* boards[PORT_COUNT];

constexpr int32_t LINE_RATE = 115200;

// A board restarts when its line opens (DTR rises) and its boot loader
// listens first: ATmegaBOOT up to about 2 s, optiboot 1 s. Until then it is
// asked for a reading every READY_LOOK_MS; it is ready at its first answer.
constexpr int32_t BOOT_LIMIT_MS = 3000;
// Also the time each read in wait_until_ready may take, so a silent line is asked about 30 times
// within BOOT_LIMIT_MS.
constexpr int32_t READY_LOOK_MS = 100;

constexpr int32_t PWM_MAX = 255;
// 512 counts give 2.5 V; the highest reading, 1023, gives about 4.995 V and not 5 V, since the
// divisor is 1024.
constexpr double VOLTS_PER_COUNT = 5.0 / 1024.0;

// The fix pilote-diag gives for a line the user may not open.
constexpr const char* PERMISSION_FIX = "sudo adduser \"$USER\" dialout";

constexpr char CR = '\r';

// Gives the lowest free port, or -1 when all are taken. It reserves nothing: the port counts as
// free until pilote_open stores the handle in boards.
int32_t free_port()
{
    for (int32_t p = FIRST_PORT; p < PORT_COUNT; ++p)
        if (boards[p] == nullptr)
            return p;
    return -1;
}

// A reading's line: decimal digits only, 0 to 1023; -1 for anything else.
int32_t reading_of(const std::string& line)
{
    // Four characters at most keep the sum below 10000, so it cannot overflow. An empty line,
    // which is no reading, is refused here too.
    if (line.empty() || line.size() > 4)
        return -1;
    int32_t value = 0;
    for (char c : line) {
        if (c < '0' || c > '9')
            return -1;
        // "512" goes 5, 51, 512. Leading zeros pass, so "0512" is 512 as well, while "1024" gets
        // through the loop and is refused by the range test below.
        value = value * 10 + (c - '0');
    }
    return value <= 1023 ? value : -1;
}

// Pin and value follow each other with no separator: pin 3 at 128 gives "SA3128" and the CR. The
// caller checks both ranges.
std::string pwm_command(int32_t pin, int32_t value)
{
    return "SA" + std::to_string(pin) + std::to_string(value) + CR;
}

// The output by its channel, "A" to "D".
std::string output_command(int32_t channel, int32_t level)
{
    // Channel 0 at level 1 gives "SBA1" and the CR. The channel is the index in the outputs array,
    // not the pin number.
    return std::string("SB") + char('A' + channel) + (level ? '1' : '0') + CR;
}

// The board came back after a cable knock (link/reconnect.h): it has
// forgotten its outputs, and any recording it ran.
void on_board_back(int32_t port)
{
    pilote_board* board = board_on_port(port);
    // The slot is still null while pilote_open waits for the first answer, and null again after
    // pilote_close; there is then nothing to restore.
    if (board == nullptr)
        return;
    recording_cut(*board);
    // pwm is indexed by channel, but the command needs the pin, hence the lookup in CHANNELS.
    // Outputs still at NOT_SET were never commanded by the program and are left as the board
    // starts them.
    for (int i = 0; i < pin_map::CHANNEL_COUNT; ++i)
        if (board->pwm[i] != NOT_SET)
            send_command(pwm_command(pin_map::CHANNELS[i].pwm_output, board->pwm[i]), port);
    for (int i = 0; i < pin_map::CHANNEL_COUNT; ++i)
        if (board->outputs[i] != NOT_SET)
            send_command(output_command(i, board->outputs[i]), port);
}

// Turns the errno value of a failed open into a status and a message that tells the user what to
// do. Values without a case of their own become PILOTE_NO_DEVICE with the system's own text.
pilote_status open_failed(const std::string& path, int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return fail(PILOTE_PERMISSION,
                    "permission denied on %s: %s, then log out and in (pilote-diag says why)",
                    "permission refusée sur %s : %s, puis déconnectez-vous et reconnectez-vous "
                    "(pilote-diag dit pourquoi)",
                    path.c_str(), PERMISSION_FIX);
    case EBUSY:
        return fail(PILOTE_BUSY,
                    "%s is busy, held by another program (a recording, the Arduino IDE's serial monitor, "
                    "a measurement program): close it",
                    "%s est occupé, tenu par un autre programme (un enregistrement, le moniteur série de "
                    "l'IDE Arduino, un programme de mesure) : fermez-le",
                    path.c_str());
    case ENOTTY:
        return fail(PILOTE_NO_DEVICE, "%s is not a serial device", "%s n'est pas un périphérique série",
                    path.c_str());
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return fail(PILOTE_NO_DEVICE, "no such device: %s", "pas de tel périphérique : %s", path.c_str());
    default:
        return fail(PILOTE_NO_DEVICE, "%s does not open: %s", "%s ne s'ouvre pas : %s", path.c_str(),
                    std::strerror(error));
    }
}

// Chooses the device when the caller gives none: path is set only if exactly one known board is
// connected. With none or several it fails rather than guess, since opening a device restarts an
// Arduino.
pilote_status the_one_board(std::string& path)
{
    std::vector<found_board> known, others;
    for (const found_board& f : find_boards())
        (f.known ? known : others).push_back(f);
    if (known.size() == 1) {
        path = known[0].node;
        return PILOTE_OK;
    }
    // The unknown USB serial devices are never chosen; they only appear in this message. The
    // string made by listed lives until the end of the return statement, so its c_str() is still
    // valid while fail formats it.
    if (known.empty())
        return fail(PILOTE_NO_DEVICE,
                    "no board found among the USB serial devices (%s): plug it in, or give its device "
                    "(pilote-diag lists them)",
                    "aucune carte parmi les périphériques série USB (%s) : branchez-la, ou donnez son "
                    "périphérique (pilote-diag les liste)",
                    others.empty() ? (french_messages() ? "aucun" : "none") : listed(others).c_str());
    return fail(PILOTE_NO_DEVICE, "several boards found: %s; give the device of the one to open",
                "plusieurs cartes trouvées : %s ; donnez le périphérique de celle à ouvrir",
                listed(known).c_str());
}

// Waits for the board's first answer: at once from a board that did not
// restart, after its boot loader from one that did. A recording left
// running by a program that died is stopped first.
bool wait_until_ready(int32_t port)
{
    send_command(recording::stop_command(), port);
    const int32_t t0 = clock_ms();
    while (elapsed_ms(t0) < BOOT_LIMIT_MS) {
        // Each turn first drops what has come in, such as boot loader output, the rest of a
        // recording or a late answer to the question before, so that the line read next belongs to
        // this turn's question.
        drain_input(port);
        send_command(std::string("EA0") + CR, port);
        // Only a line that is a valid reading counts as ready; a timeout or stray characters give
        // -1 and the loop asks again.
        if (reading_of(read_line(port, READY_LOOK_MS)) >= 0)
            return true;
        // With the port lost, the rest of the three seconds would be waited for nothing.
        if (port_lost(port))
            return false;
    }
    return false;
}

// For an exchange that failed after the board had been opened; board must not be null, since its
// path goes into the message.
pilote_status no_answer(const pilote_board* board)
{
    return fail(PILOTE_NO_ANSWER, "the board on %s did not answer: is it still plugged in?",
                "la carte de %s n'a pas répondu : est-elle toujours branchée ?", board->path.c_str());
}

// The check before every exchange that expects an answer. The null test comes first because
// still_recording takes the handle by reference. On success the message is left as it was; the
// caller's succeed() empties it.
pilote_status exchange_allowed(pilote_board* board)
{
    if (board == nullptr)
        return fail(PILOTE_ARGUMENT, "no board: open one first", "pas de carte : ouvrez-en une d'abord");
    if (still_recording(*board))
        return fail(PILOTE_STATE, "a recording runs on %s: readings wait for its end",
                    "un enregistrement tourne sur %s : les lectures attendent sa fin", board->path.c_str());
    return PILOTE_OK;
}

}  // namespace

pilote_board* board_on_port(int32_t port)
{
    // Any number may be passed: one out of range gives null, and so does port 0, which free_port
    // never hands out.
    return port >= 0 && port < PORT_COUNT ? boards[port] : nullptr;
}

// Opens the line, waits for the firmware to answer and only then makes the handle. From the reset
// of *board on, every failure leaves it null, and each failure after port_open has succeeded
// closes the port again, so the slot and the line can be used by a later call.
extern "C" pilote_status pilote_open(const char* path, pilote_board** board)
{
    if (board == nullptr)
        return fail(PILOTE_ARGUMENT, "pilote_open needs a place for the handle",
                    "pilote_open demande où mettre la poignée");
    *board = nullptr;
    std::string device;
    if (path == nullptr) {
        // This form relies on PILOTE_OK being zero: the branch is taken for a failure only, whose
        // message the_one_board has already set.
        if (const pilote_status s = the_one_board(device))
            return s;
    } else {
        device = path;
        if (device.empty())
            return fail(PILOTE_ARGUMENT, "an empty device path", "un chemin de périphérique vide");
    }
    ports_init();
    const int32_t port = free_port();
    if (port < 0)
        return fail(PILOTE_LIMITS, "at most %d boards open at once", "au plus %d cartes ouvertes à la fois",
                    PORT_COUNT - FIRST_PORT);
    // Looks for the same device before port_open, because a second open could disturb the board
    // that the first handle is using.
    for (int32_t p = FIRST_PORT; p < PORT_COUNT; ++p)
        if (boards[p] != nullptr && boards[p]->path == device)
            return fail(PILOTE_BUSY, "%s is open already in this program: one handle per board",
                        "%s est déjà ouvert dans ce programme : une poignée par carte", device.c_str());
    // Set before the port opens, so the callback is in place from the start; until boards[port] is
    // filled, on_board_back returns without doing anything.
    board_line_init(on_board_back, port);
    if (port_open(port, device.c_str(), LINE_RATE, 0, 8, 1.0f, 0, 0, 0) <= 0)
        return open_failed(device, port_open_error());
    if (!wait_until_ready(port)) {
        port_close(port);
        return fail(PILOTE_NO_ANSWER,
                    "the board on %s does not answer: is pilote's firmware on it? pilote-diag --flash writes it",
                    "la carte de %s ne répond pas : le programme de pilote y est-il ? pilote-diag --flash "
                    "l'écrit",
                    device.c_str());
    }
    pilote_board* b = new (std::nothrow) pilote_board;
    // With std::nothrow a failed allocation gives null, which becomes a status for the C caller;
    // the port opened above has no owner yet and must be closed here.
    if (b == nullptr) {
        port_close(port);
        return fail(PILOTE_LIMITS, "out of memory", "plus de mémoire");
    }
    b->port = port;
    b->path = device;
    boards[port] = b;
    *board = b;
    return succeed();
}

// The order matters: the recording is stopped while the port is still open, and the slot is
// cleared before the delete because its index is read from the handle. A null handle is accepted
// and does nothing.
extern "C" void pilote_close(pilote_board* board)
{
    if (board == nullptr)
        return;
    pilote_record_stop(board);
    port_close(board->port);
    boards[board->port] = nullptr;
    delete board;
}

// The text belongs to the handle and is valid until pilote_close; without a handle it is an empty
// string, never null.
extern "C" const char* pilote_path(const pilote_board* board)
{
    return board != nullptr ? board->path.c_str() : "";
}

extern "C" pilote_status pilote_reading(pilote_board* board, int32_t channel, int32_t* counts)
{
    if (const pilote_status s = exchange_allowed(board))
        return s;
    if (channel < 0 || channel >= pin_map::ANALOG_INPUTS || counts == nullptr)
        return fail(PILOTE_ARGUMENT, "analog channel %d: the channels are 0 to 5 (A0 to A5)",
                    "voie analogique %d : les voies vont de 0 à 5 (A0 à A5)", int(channel));
    // A line that is not a number from 0 to 1023 is reported like no answer at all, and *counts is
    // then left untouched.
    const int32_t value = reading_of(query("EA" + std::to_string(channel), board->port));
    if (value < 0)
        return no_answer(board);
    *counts = value;
    return succeed();
}

extern "C" pilote_status pilote_volts(pilote_board* board, int32_t channel, double* volts)
{
    if (volts == nullptr)
        return fail(PILOTE_ARGUMENT, "pilote_volts needs a place for the volts",
                    "pilote_volts demande où mettre les volts");
    // A local count keeps *volts unchanged when the reading fails. pilote_reading checks the
    // handle and the channel, and has emptied the message by the time it succeeds.
    int32_t counts = 0;
    if (const pilote_status s = pilote_reading(board, channel, &counts))
        return s;
    *volts = counts * VOLTS_PER_COUNT;
    return PILOTE_OK;
}

extern "C" pilote_status pilote_input(pilote_board* board, int32_t pin, int32_t* level)
{
    if (const pilote_status s = exchange_allowed(board))
        return s;
    if (pin_map::input_channel(pin) < 0 || level == nullptr)
        return fail(PILOTE_ARGUMENT, "binary input %d: the inputs are 2, 4, 7 and 8",
                    "entrée binaire %d : les entrées sont 2, 4, 7 et 8", int(pin));
    // The answer is one byte, not a line; the -1 passed here is below any byte value, so it can
    // stand for no answer. Any non-zero byte is level 1.
    const int32_t answer = query_byte("EB" + std::to_string(pin) + CR, board->port, -1);
    if (answer < 0)
        return no_answer(board);
    *level = answer != 0 ? 1 : 0;
    return succeed();
}

// The outputs are sent during a recording too: the firmware takes them and
// does not answer.
extern "C" pilote_status pilote_pwm(pilote_board* board, int32_t pin, int32_t value)
{
    // exchange_allowed is called only for its null-handle error. Calling it for every handle would
    // refuse the outputs during a recording.
    if (board == nullptr)
        return exchange_allowed(board);
    const int i = pin_map::pwm_channel(pin);
    if (i < 0)
        return fail(PILOTE_ARGUMENT, "PWM output %d: the PWM outputs are 3, 5, 6 and 9",
                    "sortie MLI %d : les sorties MLI sont 3, 5, 6 et 9", int(pin));
    if (value < 0 || value > PWM_MAX)
        return fail(PILOTE_ARGUMENT, "PWM value %d: from 0 to 255", "valeur MLI %d : de 0 à 255", int(value));
    // Kept before the send, so that on_board_back sends this value if the board comes back later,
    // even when this call itself reports no answer.
    board->pwm[i] = value;
    if (!send_command(pwm_command(pin, value), board->port))
        return no_answer(board);
    return succeed();
}

extern "C" pilote_status pilote_output(pilote_board* board, int32_t pin, int32_t level)
{
    if (board == nullptr)
        return exchange_allowed(board);
    const int i = pin_map::output_channel(pin);
    if (i < 0)
        return fail(PILOTE_ARGUMENT, "binary output %d: the binary outputs are 10 to 13",
                    "sortie binaire %d : les sorties binaires vont de 10 à 13", int(pin));
    // output_command would take any non-zero level as 1; the strict test here also keeps NOT_SET
    // and other values out of what on_board_back sends again.
    if (level != 0 && level != 1)
        return fail(PILOTE_ARGUMENT, "output level %d: 0 or 1", "niveau de sortie %d : 0 ou 1", int(level));
    board->outputs[i] = level;
    if (!send_command(output_command(i, level), board->port))
        return no_answer(board);
    return succeed();
}
