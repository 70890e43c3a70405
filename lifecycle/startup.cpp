// What the library does while it is loaded and unloaded: the notice, the
// device scan, the choice of the board's device, and the closing of ports.
#include "exports/channels.h"
#include "exports/fp_environment.h"
#include "lifecycle/dialogs.h"
#include "lifecycle/fonts.h"
#include "lifecycle/scan.h"
#include "link/board.h"
#include "link/port.h"
#include "link/reconnect.h"

#include <cstdio>
#include <cwchar>
#include <termios.h>

namespace {

constexpr text_char CR = 13;

termios saved_stdin{};
bool stdin_saved = false;

}  // namespace

// Both run the toolkit's code and the library's in the library's own
// floating-point environment (see fp_environment.h).
__attribute__((constructor)) static void on_load()
{
    const fp_environment_guard fp_guard;
    fwide(stdin, -1);
    fwide(stdout, -1);
    fwide(stderr, -1);
    stdin_saved = tcgetattr(0, &saved_stdin) == 0;

    // Without a display both dialogs answer as if their windows were closed.
    load_font_configuration();
    init_toolkit();
    ports_init();
    board_line_init(restore_outputs);
    output_state_clear();

    const text notice = text(TX("Il va falloir patienter quelques secondes pendant l'identification des divers ports")) +
                        CR + TX("Appuyez sur OK");
    message_dialog(TX("Patience !"), notice.c_str());
    const text proposal = proposed_device(list_ports());
    const text message = TX("disponibles : ") + list_ports();
    const text chosen = input_dialog(TX("Choix du connecteur s\xE9" "riel"), message.c_str(), proposal.c_str());

    // A failed open is not reported: port 0 stays closed and every channel
    // operation gives its no-answer value.
    open_line(BOARD_PORT, chosen.c_str());
    sleep_ms(BOARD_START_MS);
    // A board that did not restart at the open (DTR stays up after another
    // program's close) may still be streaming a recording left by a program
    // that died; its lease ends it about when the pause ends, and none of
    // what it sent is an answer. A quiet line is not waited on.
    drain_stream();
}

__attribute__((destructor)) static void on_unload()
{
    const fp_environment_guard fp_guard;
    ports_end();
    if (stdin_saved)
        tcsetattr(0, TCSANOW, &saved_stdin);
}
