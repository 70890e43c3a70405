// pilote-diag: loads a pilote library as a measurement program would, so the
// user answers its real dialogs, then shows what the scan can see and what
// every input channel reads.
//
//   pilote-diag [LIBRARY]     LIBRARY: default the installed pilote8.so
#include "device_scan.h"
#include "library.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef PILOTE_DEFAULT_LIBRARY
#define PILOTE_DEFAULT_LIBRARY "/usr/lib/i386-linux-gnu/pilote/pilote8.so"
#endif

namespace {

// The library waits just over 1000 ms for a line or an "EB" byte, then gives
// its no-answer value; a call that took nearly that long got nothing.
constexpr long kAnswerLimitMs = 990;
// A one-letter reading with no byte gives its default byte, 128.
constexpr double kNoByteVolts = 2.5;

struct reading_row {
    const char* call;
    int index;
    std::string name;
    std::string value;
    long ms;
    bool answered;
};

void print_scan(const std::vector<candidate>& found)
{
    std::printf("Périphériques série / serial devices (/dev/ttyUSB0-20, /dev/ttyACM0-20):\n");
    if (found.empty())
        std::printf("  aucun / none: la carte est-elle branchée ? / is the board plugged in?\n");
    bool refused = false;
    for (const candidate& c : found) {
        std::printf("  %-14s ", c.path.c_str());
        switch (c.state) {
        case device_state::opens:
            std::printf("s'ouvre / opens\n");
            break;
        case device_state::not_a_device:
            std::printf("n'est pas un périphérique / not a character device\n");
            break;
        case device_state::busy:
            std::printf("occupé par un autre programme / busy (%s)\n", std::strerror(c.error));
            break;
        case device_state::other_error:
            std::printf("ne s'ouvre pas / does not open (%s)\n", std::strerror(c.error));
            break;
        case device_state::permission_refused:
            refused = true;
            std::printf("permission refusée / permission denied (groupe / group %s)\n", c.group.c_str());
            if (c.group_in_account && !c.group_in_session)
                std::printf("    vous êtes dans le groupe %s mais pas dans cette session : "
                            "déconnectez-vous et reconnectez-vous\n"
                            "    you are in group %s but this session is not: log out and in\n",
                            c.group.c_str(), c.group.c_str());
            else if (!c.group_in_account)
                std::printf("    sudo adduser \"$USER\" %s, puis se déconnecter et se reconnecter"
                            " / then log out and in\n",
                            c.group.c_str());
            break;
        }
    }
    if (refused)
        std::printf("  La bibliothèque ne proposera pas les ports refusés. / "
                    "The library will not list the refused ones.\n");
    std::printf("\n");
}

long elapsed_ms(std::chrono::steady_clock::time_point start)
{
    const auto d = std::chrono::steady_clock::now() - start;
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string volts(double v)
{
    char s[32];
    std::snprintf(s, sizeof s, "%.4f V", v);
    return s;
}

void print_row(const reading_row& r)
{
    std::printf("  %-4s %4d  %-20s %12s %7ld ms%s\n", r.call, r.index, r.name.c_str(), r.value.c_str(), r.ms,
                r.answered ? "" : "  (pas de réponse / no answer)");
    std::fflush(stdout);
}

// Reads every input channel, printing each row as soon as it is in (a silent
// board costs about a second per line read). True when anything answered.
bool read_channels(const pilote_library& lib)
{
    // Padded by hand: printf counts the bytes of "é", not its one column.
    std::printf("  call voie  nom / name                lecture      durée\n");
    bool any_answer = false;
    auto add = [&any_answer](reading_row r) {
        any_answer = any_answer || r.answered;
        print_row(r);
    };
    for (int n = 0; n <= 5; ++n) {
        const auto t = std::chrono::steady_clock::now();
        const int32_t v = lib.cea(n);
        const long ms = elapsed_ms(t);
        add({"ea", n, utf8_text(lib, lib.cnea(n)), std::to_string(v), ms, ms < kAnswerLimitMs});
    }
    for (int n = 0; n <= 11; ++n) {
        const auto t = std::chrono::steady_clock::now();
        const double v = lib.cead(n);
        const long ms = elapsed_ms(t);
        const bool answered = n < 6 ? ms < kAnswerLimitMs : v != kNoByteVolts;
        add({"ead", n, utf8_text(lib, lib.cnead(n)), volts(v), ms, answered});
    }
    for (int n = 0; n <= 3; ++n) {
        const auto t = std::chrono::steady_clock::now();
        const int32_t v = lib.ceb(n);
        const long ms = elapsed_ms(t);
        add({"eb", n, utf8_text(lib, lib.cneb(n)), std::to_string(v), ms, ms < kAnswerLimitMs});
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

void print_no_answer_hint(const std::vector<open_terminal>& port)
{
    std::printf("\nAucune lecture n'a eu de réponse : 0 après 1 s, 2,5 V pour les « monocar ».\n"
                "No reading got an answer: 0 after 1 s, 2.5 V for the one-letter readings.\n");
    if (port.empty())
        std::printf("Le port de la carte ne s'est pas ouvert / the board's port did not open:\n"
                    "  - mauvais nom dans le dialogue, ou dialogue fermé / wrong name typed, or the dialog was "
                    "closed\n"
                    "  - permission refusée : groupe dialout / permission denied: the dialout group\n"
                    "  - pas d'affichage (DISPLAY) / no display\n");
    else
        std::printf("Le port est ouvert mais la carte ne répond pas / the port is open but the board is silent:\n"
                    "  - carte non flashée avec pilote_board.hex / board not flashed with pilote_board.hex\n"
                    "  - ce n'est pas le port de la carte / not the board's device\n"
                    "  - le port est pris par un autre programme / another program uses the port\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        std::printf("usage: pilote-diag [LIBRARY]   (par défaut / default: %s)\n", PILOTE_DEFAULT_LIBRARY);
        return argc > 2 ? 2 : 0;
    }
    const std::string path = argc == 2 ? argv[1] : PILOTE_DEFAULT_LIBRARY;

    print_scan(scan_candidates());

    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        std::printf("DISPLAY n'est pas défini : la bibliothèque ne pourra pas afficher ses dialogues et laissera "
                    "le port fermé.\nDISPLAY is not set: the library cannot show its dialogs and will leave the "
                    "port closed.\n\n");

    std::printf("Chargement / loading %s\n", path.c_str());
    std::printf("  (« Patience ! » : OK ; « Choix du connecteur sériel » : le port de la carte, puis Entrée)\n");
    std::fflush(stdout);
    const std::vector<open_terminal> before = open_terminals();
    pilote_library lib{};
    std::string error;
    if (!load_library(path, lib, error)) {
        std::printf("La bibliothèque ne se charge pas / the library does not load:\n  %s\n", error.c_str());
        if (error.find("ELFCLASS") != std::string::npos)
            std::printf("  pilote-diag et la bibliothèque doivent être en 32 bits / both must be 32-bit\n");
        else if (error.find("libgtk") != std::string::npos)
            std::printf("  sudo apt install libgtk2.0-0:i386\n");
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
    std::printf("\n%s (%s)\n", utf8_text(lib, lib.ctitre()).c_str(), lib.text_unit == 1 ? "textes 8 bits" : "textes UTF-16");
    std::printf("%s\n", utf8_text(lib, lib.cdetail()).c_str());
    if (port.empty())
        std::printf("Port 0 : fermé / not open\n\n");
    for (const open_terminal& t : port)
        std::printf("Port 0 : %s ouvert / open\n\n", t.path.c_str());

    if (!read_channels(lib))
        print_no_answer_hint(port);
    return 0;
}
