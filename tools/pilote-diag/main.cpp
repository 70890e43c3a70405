// pilote-diag: loads a pilote library as a measurement program would, so the
// user answers its real dialogs, then shows what the scan can see and what
// every input channel reads, in the user's language.
//
//   pilote-diag [LIBRARY]     LIBRARY: default the installed pilote8.so
//   pilote-diag --flash [DEVICE]   flashes the board's firmware (flash.cpp)
//   pilote-diag --pid PID     the toolkit a running program holds (toolkit_view.cpp)
#include "device_scan.h"
#include "facts/library_facts.h"
#include "field_faults.h"
#include "flash.h"
#include "language.h"
#include "library.h"
#include "say.h"
#include "toolkit_view.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef PILOTE_ARCH
#define PILOTE_ARCH "i386"
#endif
#ifndef PILOTE_DEFAULT_LIBRARY
#define PILOTE_DEFAULT_LIBRARY "/usr/lib/i386-linux-gnu/pilote/pilote8.so"
#endif

namespace {

// The library waits just over ANSWER_LINE_MS for a line or an "EB" byte,
// then gives its no-answer value; a call that took nearly that long got
// nothing.
constexpr long ANSWER_LIMIT_MS = ANSWER_LINE_MS - 10;
// A one-letter reading with no byte gives NO_LETTER_BYTE after the
// library's LETTER_BYTE_MS wait; a board that answers that byte (an input
// near 2.50 V) gives the same volts sooner. The volts are ead's: byte * 5 / 256.
constexpr double NO_BYTE_VOLTS = NO_LETTER_BYTE * 5.0 / 256.0;
constexpr long LETTER_LIMIT_US = LETTER_BYTE_MS * 1000L;

// The library's own dialog titles, which stay French in every language.
constexpr const char* NOTICE_TITLE = "Patience !";
constexpr const char* DEVICE_TITLE = "Choix du connecteur s\xC3\xA9riel";

// The table's columns, in characters.
constexpr int CALL_COLUMNS = 5;
constexpr int INDEX_COLUMNS = 5;
constexpr int NAME_COLUMNS = 20;
constexpr int VALUE_COLUMNS = 12;
constexpr int TIME_COLUMNS = 10;

struct reading_row {
    const char* call;
    int index;
    std::string name;
    std::string value;
    long ms;
    bool answered;
};

// printf pads by bytes; a column holds one character, whatever its UTF-8
// length ("é" is two bytes), so the translated headings are padded here.
std::string padded(const std::string& text, int columns, bool to_right)
{
    int used = 0;
    for (const char byte : text)
        used += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    const std::string fill(static_cast<size_t>(std::max(columns - used, 0)), ' ');
    return to_right ? fill + text : text + fill;
}

void print_scan(const std::vector<candidate>& found)
{
    say(0, _("Serial devices (/dev/ttyUSB0-20, /dev/ttyACM0-20):"));
    if (found.empty())
        say(2, _("none: is the board plugged in?"));
    bool refused = false;
    for (const candidate& c : found) {
        std::printf("  %-14s ", c.path.c_str());
        switch (c.state) {
        case device_state::opens:
            say(0, _("opens"));
            break;
        case device_state::not_a_device:
            say(0, _("not a character device"));
            break;
        case device_state::busy:
            say(0, _("busy, held by another program (%s)"), std::strerror(c.error));
            break;
        case device_state::other_error:
            say(0, _("does not open (%s)"), std::strerror(c.error));
            break;
        case device_state::permission_refused:
            refused = true;
            say(0, _("permission denied (group %s)"), c.group.c_str());
            if (c.group_in_account && !c.group_in_session)
                say(4, _("you are in group %s but this session is not: log out and in"), c.group.c_str());
            else if (!c.group_in_account)
                say(4, _("%s, then log out and in"), ("sudo adduser \"$USER\" " + c.group).c_str());
            break;
        }
    }
    if (refused)
        say(2, _("The library will not list the refused devices."));
    std::printf("\n");
}

long elapsed_us(std::chrono::steady_clock::time_point start)
{
    const auto d = std::chrono::steady_clock::now() - start;
    return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

long elapsed_ms(std::chrono::steady_clock::time_point start)
{
    return elapsed_us(start) / 1000;
}

// In the locale's own decimal notation: "2,5000 V" in French.
std::string volts(double v)
{
    char s[32];
    std::snprintf(s, sizeof s, "%.4f V", v);
    return s;
}

void print_row(const reading_row& r)
{
    std::printf("  %s %*d  %s %*s %7ld ms%s\n", padded(r.call, CALL_COLUMNS, false).c_str(), INDEX_COLUMNS,
                r.index, padded(r.name, NAME_COLUMNS, false).c_str(), VALUE_COLUMNS, r.value.c_str(), r.ms,
                r.answered ? "" : ("  " + std::string(_("(no answer)"))).c_str());
    std::fflush(stdout);
}

void print_heading()
{
    // TRANSLATORS: the table's headings. "call" is the library function (ea,
    // ead, eb, rsb), "index" the channel number it is given.
    std::printf("  %s %s  %s %s %s\n", padded(_("call"), CALL_COLUMNS, false).c_str(),
                padded(_("index"), INDEX_COLUMNS, true).c_str(), padded(_("name"), NAME_COLUMNS, false).c_str(),
                padded(_("reading"), VALUE_COLUMNS, true).c_str(), padded(_("time"), TIME_COLUMNS, true).c_str());
}

// Reads every input channel, printing each row as soon as it is in (a silent
// board costs about a second per line read). True when anything answered.
bool read_channels(const pilote_library& lib)
{
    print_heading();
    bool any_answer = false;
    auto add = [&any_answer](reading_row r) {
        any_answer = any_answer || r.answered;
        print_row(r);
    };
    for (int n = 0; n <= 5; ++n) {
        const auto t = std::chrono::steady_clock::now();
        const int32_t v = lib.cea(n);
        const long ms = elapsed_ms(t);
        add({"ea", n, utf8_text(lib, lib.cnea(n)), std::to_string(v), ms, ms < ANSWER_LIMIT_MS});
    }
    for (int n = 0; n <= 11; ++n) {
        const auto t = std::chrono::steady_clock::now();
        const double v = lib.cead(n);
        const long us = elapsed_us(t);
        const bool answered = n < 6 ? us / 1000 < ANSWER_LIMIT_MS : v != NO_BYTE_VOLTS || us < LETTER_LIMIT_US;
        add({"ead", n, utf8_text(lib, lib.cnead(n)), volts(v), us / 1000, answered});
    }
    for (int n = 0; n <= 3; ++n) {
        const auto t = std::chrono::steady_clock::now();
        const int32_t v = lib.ceb(n);
        const long ms = elapsed_ms(t);
        add({"eb", n, utf8_text(lib, lib.cneb(n)), std::to_string(v), ms, ms < ANSWER_LIMIT_MS});
    }
    // The states last given to the binary outputs: kept by the library, never
    // asked of the board, so they say nothing about the line.
    for (int n = 0; n <= 3; ++n) {
        const auto t = std::chrono::steady_clock::now();
        const int32_t v = lib.crsb(n);
        print_row({"rsb", n, utf8_text(lib, lib.cnsb(n)), std::to_string(v), elapsed_ms(t), true});
    }
    return any_answer;
}

// No channel can answer on a closed port: said once, in place of a table
// that would take about 20 s of no-answer values.
void print_port_closed()
{
    // TRANSLATORS: the one-letter readings are those the library names
    // "monocar" (ead 6 to 11).
    say(0, _("The board's port did not open, so no channel is read (each would give its no-answer value: 0, "
             "2.5 V for the one-letter readings):"));
    say(2, "- %s", _("wrong name typed, or the dialog was closed"));
    say(2, "- %s", _("permission denied: the dialout group"));
    say(2, "- %s", _("no display (DISPLAY)"));
}

void print_no_answer_hint()
{
    std::printf("\n");
    say(0, _("No reading got an answer: 0 after 1 s, 2.5 V for the one-letter readings."));
    say(0, _("The port is open but the board is silent:"));
    say(2, "- %s", _("board not flashed with pilote_board.hex"));
    say(2, "- %s", _("not the board's device"));
    say(2, "- %s", _("another program uses the port"));
}

}  // namespace

int main(int argc, char** argv)
{
    follow_user_language("pilote-diag");
    if (argc >= 2 && argc <= 3 && std::strcmp(argv[1], "--flash") == 0)
        return flash_board(argc == 3 ? argv[2] : "");
    if (argc == 3 && std::strcmp(argv[1], "--pid") == 0)
        return print_program_toolkit(argv[2]);
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        say(0, _("usage: pilote-diag [LIBRARY]   (default: %s)"), PILOTE_DEFAULT_LIBRARY);
        say(0, _("       pilote-diag --flash [DEVICE]   (puts the board's firmware on it)"));
        say(0, _("       pilote-diag --pid PID   (the toolkit a running program holds: GTK 2, GTK 3, GTK 4)"));
        return argc > 2 ? 2 : 0;
    }
    const std::string path = argc == 2 ? argv[1] : PILOTE_DEFAULT_LIBRARY;

    const std::vector<candidate> found = scan_candidates();
    print_scan(found);
    std::vector<std::string> devices;
    for (const candidate& c : found)
        devices.push_back(c.path);
    print_field_faults(devices);

    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        say(0, _("DISPLAY is not set: the library cannot show its dialogs and will leave the port closed."));
        std::printf("\n");
    }

    say(0, _("Loading %s"), path.c_str());
    // TRANSLATORS: the two %s are the titles of the library's dialogs, in
    // French in every language.
    say(2, _("(\"%s\": OK; \"%s\": the board's device, then Return)"), NOTICE_TITLE, DEVICE_TITLE);
    std::fflush(stdout);
    const std::vector<open_terminal> before = open_terminals();
    pilote_library lib{};
    std::string error;
    if (!load_library(path, lib, error)) {
        say(0, _("The library does not load:"));
        say(2, "%s", error.c_str());
        if (error.find("ELFCLASS") != std::string::npos)
            say(2, _("pilote-diag and the library must be of the same architecture (this pilote-diag: %s)"),
                PILOTE_ARCH);
        else if (error.find("libgtk") != std::string::npos)
            say(2, "sudo apt install libgtk2.0-0:%s", PILOTE_ARCH);
        return 1;
    }

    std::vector<open_terminal> port;
    for (const open_terminal& t : open_terminals()) {
        bool known = false;
        for (const open_terminal& b : before)
            known = known || (b.fd == t.fd && b.path == t.path);
        if (!known)
            port.push_back(t);
    }
    std::printf("\n%s (%s)\n", utf8_text(lib, lib.ctitre()).c_str(),
                lib.text_unit == 1 ? _("8-bit texts") : _("UTF-16 texts"));
    std::printf("%s\n", utf8_text(lib, lib.cdetail()).c_str());
    print_loaded_toolkit();
    if (port.empty())
        say(0, _("Port 0: not open"));
    for (const open_terminal& t : port)
        say(0, _("Port 0: %s open"), t.path.c_str());
    std::printf("\n");

    if (port.empty())
        print_port_closed();
    else if (!read_channels(lib))
        print_no_answer_hint();
    return 0;
}
